#pragma once
// The parts of an absolute URL that callers look at.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::net {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // without the brackets of an IPv6 address
  std::string port;    // as written; empty when the URL names none
};

// Empty when text is not an absolute URL with a scheme.
std::optional<URLParts> parseURL(std::string_view text);

// Whether host (as parseURL gives it) is this machine: localhost and its
// subdomains, 127.0.0.0/8 and ::1.
bool isLoopbackHost(std::string_view host);

// Fails for a URL with a control character in it, which no request may
// carry: "parse <url without query>: invalid control character in URL".
Error checkControlCharacters(const std::string& url);

// Fails for an address that no request can be sent to: a control character,
// no absolute http or https URL, or no host.
Error checkRequestURL(const std::string& url);

}  // namespace qh::net
