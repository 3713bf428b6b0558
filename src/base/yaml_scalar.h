#pragma once
// How YAML resolvers read plain scalars, and how to write a text so that
// every reader gets it back as that same text.

#include <optional>
#include <string>
#include <string_view>

namespace qh::yaml {

inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
inline constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";
inline constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
inline constexpr std::string_view kFloatTag = "tag:yaml.org,2002:float";
inline constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";
inline constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

// "", "~", "null", "Null", "NULL".
bool isNullWord(std::string_view text);
// true/false in the YAML 1.2 spellings and the YAML 1.1 words y, yes, on,
// n, no, off (lower case, capitalised or all capitals).
std::optional<bool> boolWord(std::string_view text);

// True when some YAML 1.1 or 1.2 resolver reads the plain scalar as
// something other than a string (null, boolean, number, timestamp, merge).
bool resolvesAsNonString(std::string_view text);

// Whether the text can be written as a plain scalar in block context and
// be read back as exactly this string.
bool safeAsPlain(std::string_view text, bool flowContext);

std::string doubleQuoted(std::string_view text);
// Single quotes cannot carry line breaks or control characters; nullopt then.
std::optional<std::string> singleQuoted(std::string_view text);

// The text written as a string: plain when safe, else double-quoted.
std::string stringScalar(std::string_view text, bool flowContext);

}  // namespace qh::yaml
