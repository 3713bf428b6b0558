/*
 * Reads typed members out of parsed JSON, looking them up through findMember, so a key differing
 * only in letter case still matches. The optional-returning readers share one contract: an absent
 * or null member gives an empty optional, a member of the wanted type gives its value, and another
 * type gives an error that names the place, the key and the types but not the value.
 */
#include "base/json_fields.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"

namespace qh::json {

namespace {

Error typeMismatch(std::string_view where, std::string_view key, std::string_view want, const nlohmann::json& got) {
  return errorf("cannot read %s.%s: want %s, got %s", where, key, want, typeName(got));
}

}  // namespace

const char* typeName(const nlohmann::json& value) {
  if (value.is_object()) return "object";
  if (value.is_array()) return "array";
  if (value.is_string()) return "string";
  if (value.is_boolean()) return "bool";
  if (value.is_number()) return "number";
  return "null";
}

// The readers below report members of a non-object as absent, so a caller that must tell the two
// apart checks here first.
Error requireObject(const nlohmann::json& value, std::string_view where) {
  if (value.is_object()) return Error();
  return errorf("cannot read %s: want an object, got %s", where, typeName(value));
}

Result<std::optional<std::string>> readString(const nlohmann::json& obj, std::string_view key, std::string_view where) {
  const nlohmann::json* member = findMember(obj, key);
  if (!member || member->is_null()) return std::optional<std::string>();
  if (!member->is_string()) return typeMismatch(where, key, "a string", *member);
  return std::optional<std::string>(member->get<std::string>());
}

Result<std::optional<int64_t>> readInt64(const nlohmann::json& obj, std::string_view key, std::string_view where) {
  const nlohmann::json* member = findMember(obj, key);
  if (!member || member->is_null()) return std::optional<int64_t>();
  // The parser stores non-negative integers as unsigned, and get<int64_t> would wrap one above
  // INT64_MAX, such as 9223372036854775808, to a negative number.
  if (member->is_number_unsigned() && member->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
    return typeMismatch(where, key, "a 64-bit integer", *member);
  }
  // Refuses floating-point numbers too, even 1.0.
  if (!member->is_number_integer()) return typeMismatch(where, key, "a 64-bit integer", *member);
  return std::optional<int64_t>(member->get<int64_t>());
}

Error readStringInto(const nlohmann::json& obj, std::string_view key, std::string_view where, std::string& out) {
  Result<std::optional<std::string>> text = readString(obj, key, where);
  if (!text.ok()) return text.error();
  // An absent or null member leaves out as it was, so a default set beforehand survives; an empty
  // string does replace it.
  if (*text) out = **text;
  return Error();
}

Result<std::optional<bool>> readBool(const nlohmann::json& obj, std::string_view key, std::string_view where) {
  const nlohmann::json* member = findMember(obj, key);
  if (!member || member->is_null()) return std::optional<bool>();
  if (!member->is_boolean()) return typeMismatch(where, key, "a bool", *member);
  return std::optional<bool>(member->get<bool>());
}

Result<std::optional<std::vector<std::string>>> readStringList(const nlohmann::json& obj, std::string_view key,
                                                               std::string_view where) {
  using List = std::optional<std::vector<std::string>>;
  const nlohmann::json* member = findMember(obj, key);
  if (!member || member->is_null()) return List();
  if (!member->is_array()) return typeMismatch(where, key, "a list of strings", *member);
  std::vector<std::string> items;
  for (const nlohmann::json& item : *member) {
    // A null item becomes an empty string, keeping later items in their positions; an item of
    // another type fails the whole list.
    if (item.is_null()) {
      items.emplace_back();
    } else if (item.is_string()) {
      items.push_back(item.get<std::string>());
    } else {
      return typeMismatch(where, key, "a list of strings", *member);
    }
  }
  return List(std::move(items));
}

}  // namespace qh::json
