#pragma once
// Typed reading of members from a parsed JSON object, for records whose
// members are matched without regard to letter case (exact match first).
// Absent and null members read as nothing; a member of another type is an
// error that names the member and the types, never the value.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::json {

// "object", "array", "string", "number", "bool" or "null".
const char* typeName(const nlohmann::json& value);

// "cannot read <where>: want an object, got <type>" unless value is an object.
Error requireObject(const nlohmann::json& value, std::string_view where);

// The member key of obj; where names obj in messages ("cannot read <where>.<key>: ...").
Result<std::optional<std::string>> readString(const nlohmann::json& obj, std::string_view key, std::string_view where);
// A whole number that fits 64 bits; a fraction or a number out of range is
// a type mismatch too.
Result<std::optional<int64_t>> readInt64(const nlohmann::json& obj, std::string_view key, std::string_view where);
// The same into out; absent and null leave out as it was.
Error readStringInto(const nlohmann::json& obj, std::string_view key, std::string_view where, std::string& out);
Result<std::optional<bool>> readBool(const nlohmann::json& obj, std::string_view key, std::string_view where);
// A list of texts; null items read as empty texts.
Result<std::optional<std::vector<std::string>>> readStringList(const nlohmann::json& obj, std::string_view key,
                                                               std::string_view where);

}  // namespace qh::json
