#pragma once
// The standard reason phrases of HTTP status codes.

#include <string_view>

namespace qh {

// "Not Found" for 404; "" for a code without a standard phrase.
std::string_view reasonPhrase(int status);

}  // namespace qh
