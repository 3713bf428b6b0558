#pragma once
// The free-form mapping of source.options: text keys, JSON-like values.
// Copies are deep. Integers keep their exact value (also beyond 2^53).

#include <memory>
#include <nlohmann/json_fwd.hpp>

namespace qh::config {

class OptionMap {
 public:
  OptionMap();  // an empty object
  explicit OptionMap(const nlohmann::json& object);
  OptionMap(const OptionMap& other);
  OptionMap(OptionMap&& other);
  OptionMap& operator=(const OptionMap& other);
  OptionMap& operator=(OptionMap&& other);
  ~OptionMap();

  // Always a JSON object.
  const nlohmann::json& json() const { return *value_; }
  nlohmann::json& json() { return *value_; }
  bool empty() const;

 private:
  std::unique_ptr<nlohmann::json> value_;
};

}  // namespace qh::config
