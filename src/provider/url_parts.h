#pragma once
// The pieces of an absolute http or https address that the providers need
// to build request addresses from configured endpoints and from addresses
// that a service sent.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::provider {

struct URLParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // with the port when the address has one; user information left out
  std::string path;    // as written, still percent-encoded; may be empty
};

// Refuses anything but an http or https address with a host.
Result<URLParts> parseHTTPURL(std::string_view url);

// Undoes percent-encoding; a "%" not followed by two hexadecimal digits is
// an error.
Result<std::string> percentDecode(std::string_view text);

}  // namespace qh::provider
