#pragma once
// JSON house rules: two-space indentation (or compact), "<" ">" "&" written
// as \u003c \u003e \u0026, shortest round-trip doubles, exact 64-bit
// integers, invalid UTF-8 replaced by U+FFFD. Never throws.
// Records are read and written through json_record.h; free-form objects
// are nlohmann::json, whose members come out sorted.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::json {

// Arrays and objects nested deeper than this are refused by every parse
// below, so the recursive walks over parsed values (copies, encode) stay
// within the stack.
inline constexpr size_t kMaxDepth = 512;

// indent 0 writes the compact form; no final newline either way.
std::string encode(const nlohmann::ordered_json& value, int indent = 2);
std::string encode(const nlohmann::json& value, int indent = 2);

// A JSON string literal, quotes included.
std::string quoteString(std::string_view text);
// Appends quoteString(text) to out.
void appendQuoted(std::string& out, std::string_view text);

// Parses a whole document. The error names the line and column only, never
// the text read.
Result<nlohmann::json> parse(std::string_view text);
Result<nlohmann::ordered_json> parseOrdered(std::string_view text);
// The first JSON value of text; whatever follows it is not read.
Result<nlohmann::json> parseFirstValue(std::string_view text);

// The member named key: an exact match first, else one whose name equals key
// without regard to letter case. nullptr when absent or obj is no object.
const nlohmann::json* findMember(const nlohmann::json& obj, std::string_view key);
const nlohmann::ordered_json* findMember(const nlohmann::ordered_json& obj, std::string_view key);

}  // namespace qh::json
