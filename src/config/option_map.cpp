/*
 * Keeps a JSON object behind a pointer that is never null, whichever way the map was made, copied
 * or moved.
 */
#include "config/option_map.h"

#include <nlohmann/json.hpp>

namespace qh::config {

OptionMap::OptionMap() : value_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {}
// A value of another kind is replaced by an empty object.
OptionMap::OptionMap(const nlohmann::json& object)
    : value_(std::make_unique<nlohmann::json>(object.is_object() ? object : nlohmann::json::object())) {}
OptionMap::OptionMap(const OptionMap& other) : value_(std::make_unique<nlohmann::json>(*other.value_)) {}
// Starts from an empty object and swaps, so the moved-from map stays usable and empty.
OptionMap::OptionMap(OptionMap&& other) : OptionMap() { std::swap(value_, other.value_); }
OptionMap& OptionMap::operator=(const OptionMap& other) {
  if (this != &other) value_ = std::make_unique<nlohmann::json>(*other.value_);
  return *this;
}
OptionMap& OptionMap::operator=(OptionMap&& other) {
  std::swap(value_, other.value_);
  return *this;
}
OptionMap::~OptionMap() = default;

bool OptionMap::empty() const { return value_->empty(); }

}  // namespace qh::config
