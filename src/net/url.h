#pragma once
// The parts of an absolute URL that callers look at, from the one parser
// of the tool's addresses.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::net {

struct URLParts {
  std::string scheme;  // lower case
  std::string host;    // as written, without the port and the brackets of an IPv6 address; may be empty
  std::string port;    // as written; empty when the URL names none
  std::string path;    // as written, still percent-encoded; may be empty

  // The host as a request names it: an IPv6 address in brackets, then ":"
  // and the port when the URL names one.
  std::string hostWithPort() const;
  // The port, else the scheme's own: "443" for https, "80" for any other.
  std::string portOrDefault() const;
  // The host and port as an origin writes them: lower case, an IPv6
  // address in brackets, the port only when it is not the scheme's own.
  std::string originHost() const;
};

// The parts of "<scheme>://[<user>@]<host>[:<port>][<path>][?<query>][#<fragment>]";
// the user information, query and fragment are left out. Fails with the
// reason: "no scheme", "invalid host" (a blank, a control character or a
// backslash, or an unclosed "["), "invalid port" (not a number up to 65535).
Result<URLParts> parseURL(std::string_view text);

// parseURL for an http or https address with a host; fails with "want an
// http or https URL with a host: <reason>" (also "scheme <scheme>" and
// "no host").
Result<URLParts> parseHTTPURL(std::string_view text);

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
