#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "config/project_decode.h"

namespace qh::config {
namespace {

using nlohmann::json;

class JsonFields {
 public:
  JsonFields(const json& object, std::string prefix, Error& err)
      : object_(object), prefix_(std::move(prefix)), err_(err) {}

  template <class T>
  void operator()(const char* key, T& member) {
    if (err_) return;
    const json* value = qh::json::findMember(object_, key);
    if (!value || value->is_null()) return;
    decode(*value, prefix_ + key, member);
  }

 private:
  bool expect(const json& value, bool ok, const std::string& path, std::string_view expected) {
    if (!ok) err_ = errorf("%s: expected %s, found %s", path, expected, value.type_name());
    return ok;
  }

  void decode(const json& value, const std::string& path, std::string& out) {
    if (expect(value, value.is_string(), path, "a string")) out = value.get<std::string>();
  }

  void decode(const json& value, const std::string& path, Text& out) {
    if (expect(value, value.is_string(), path, "a string")) out = value.get<std::string>();
  }

  void decode(const json& value, const std::string& path, Flag& out) {
    if (expect(value, value.is_boolean(), path, "a boolean")) out = value.get<bool>();
  }

  void decode(const json& value, const std::string& path, TextList& out) {
    if (!expect(value, value.is_array(), path, "an array")) return;
    std::vector<std::string> items;
    for (const auto& item : value) {
      if (item.is_null()) {
        items.emplace_back();
        continue;
      }
      if (!expect(item, item.is_string(), path + " entry", "a string")) return;
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }

  void decode(const json& value, const std::string& path, ExtraPathList& out) {
    if (!expect(value, value.is_array(), path, "an array")) return;
    std::vector<ExtraPathConfig> entries;
    for (const auto& item : value) {
      ExtraPathConfig entry;
      if (!item.is_null()) decode(item, path + " entry", entry);
      if (err_) return;
      entries.push_back(std::move(entry));
    }
    out = std::move(entries);
  }

  void decode(const json& value, const std::string& path, std::optional<OptionMap>& out) {
    if (expect(value, value.is_object(), path, "an object")) out = OptionMap(value);
  }

  template <DescribedRecord R>
  void decode(const json& value, const std::string& path, R& out) {
    if (!expect(value, value.is_object(), path, "an object")) return;
    JsonFields fields(value, path + ".", err_);
    describeFields(fields, out);
  }

  template <DescribedRecord R>
  void decode(const json& value, const std::string& path, std::optional<R>& out) {
    R record;
    decode(value, path, record);
    if (!err_) out = std::move(record);
  }

  const json& object_;
  std::string prefix_;
  Error& err_;
};

}  // namespace

Result<QuillhavenConfig> decodeProjectJSON(std::string_view text) {
  auto parsed = qh::json::parse(text);
  if (!parsed.ok()) return parsed.error();
  QuillhavenConfig config;
  if (parsed->is_null()) return config;
  if (!parsed->is_object()) return errorf("expected an object at the top level, found %s", parsed->type_name());
  Error err;
  JsonFields fields(*parsed, "", err);
  describeFields(fields, config);
  if (err) return err;
  return config;
}

}  // namespace qh::config
