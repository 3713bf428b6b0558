#pragma once
// Percent-encoding for the parts of a request address built from names:
// "%" and two upper-case hexadecimal digits per byte.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::net {

// One path segment: letters, digits, "-_.~" and "$&+:=@" stay; "/", ";",
// ",", "?", the blank and every other byte are encoded. A segment of dots
// only has its dots encoded too: "." and ".." would address the parent.
std::string escapePathSegment(std::string_view text);

// A query value: letters, digits and "-_.~" stay, the blank becomes "+",
// every other byte is encoded.
std::string escapeQueryValue(std::string_view text);

// The strict form that Signature Version 4 signs: only letters, digits and
// "-_.~" stay.
std::string escapeUnreserved(std::string_view text);

// Undoes percent-encoding; a "%" not followed by two hexadecimal digits is
// an error: "invalid URL escape <the three bytes>".
Result<std::string> percentDecode(std::string_view text);

}  // namespace qh::net
