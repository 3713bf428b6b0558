#pragma once
// The parts of an absolute URL that callers look at.

#include <optional>
#include <string>
#include <string_view>

namespace qh::net {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // without the brackets of an IPv6 address
  std::string port;    // as written; empty when the URL names none
};

// Empty when text is not an absolute URL with a scheme.
std::optional<URLParts> parseURL(std::string_view text);

}  // namespace qh::net
