/*
 * Splits absolute URLs into scheme, host, port and path, and judges which of them a request may
 * use. parseURL does the cutting; parseHTTPURL and checkRequestURL build on it and add the demand
 * for http or https and a host. Nothing is kept between calls, and the errors of the two check
 * functions quote the URL through redactURL.
 */
#include "net/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "net/http_client.h"

namespace qh::net {
namespace {

bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Bytes above 0x7f pass, so a host in UTF-8 is accepted; the unsigned cast keeps them from
// comparing as negative where char is signed.
bool isHostChar(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7f && c != '\\';
}

bool isPort(std::string_view port) {
  // Five digits at most keep std::stoi within int; an empty port passes, so "host:" counts as
  // naming none.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return port.empty() || std::stoi(std::string(port)) <= 65535;
}

// host[:port] of an authority without its user information.
Error splitHostPort(std::string_view authority, URLParts& parts) {
  std::string_view port;
  // "[::1]:8080" closes at index 4, giving host "::1" and port "8080"; the colons inside the
  // brackets are not taken for the port's.
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return newError("invalid host");
    parts.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(":")) return newError("invalid host");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    size_t colon = authority.rfind(':');
    parts.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (!isPort(port)) return newError("invalid port");
  parts.port = std::string(port);
  return {};
}

}  // namespace

std::string URLParts::hostWithPort() const {
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? name : name + ":" + port;
}

std::string URLParts::portOrDefault() const {
  if (!port.empty()) return port;
  return scheme == "https" ? "443" : "80";
}

std::string URLParts::originHost() const {
  URLParts origin = *this;
  origin.host = toLower(host);
  // Under https, "Example.com:443" becomes "example.com"; under http the same port stays.
  if (port == (scheme == "https" ? "443" : "80")) origin.port.clear();
  return origin.hostWithPort();
}

Result<URLParts> parseURL(std::string_view text) {
  size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return newError("no scheme");
  std::string_view scheme = text.substr(0, schemeEnd);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
      !std::all_of(scheme.begin(), scheme.end(), isSchemeChar)) {
    return newError("no scheme");
  }
  URLParts parts;
  parts.scheme = toLower(scheme);
  std::string_view rest = text.substr(schemeEnd + 3);
  // The authority is cut off before "@" is looked for, so an "@" in the path or query is not read
  // as user information. A rest of "u@Host:81/a?x=1" gives the authority "u@Host:81", then host
  // "Host", port "81" and path "/a".
  size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  if (!std::all_of(authority.begin(), authority.end(), isHostChar)) return newError("invalid host");
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (Error err = splitHostPort(authority, parts)) return err;
  std::string_view tail = rest.substr(authorityEnd);
  parts.path = std::string(tail.substr(0, std::min(tail.find_first_of("?#"), tail.size())));
  return parts;
}

Result<URLParts> parseHTTPURL(std::string_view text) {
  auto invalid = [](std::string_view reason) { return errorf("want an http or https URL with a host: %s", reason); };
  Result<URLParts> parts = parseURL(text);
  if (!parts.ok()) return invalid(parts.error().message());
  if (parts->scheme != "http" && parts->scheme != "https") return invalid(format("scheme %q", parts->scheme));
  if (parts->host.empty()) return invalid("no host");
  return parts;
}

bool isLoopbackHost(std::string_view host) {
  std::string name = toLower(host);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  unsigned char ip[16];
  // inet_pton wants a terminated string, which the lower-cased copy supplies. For IPv4 it fills
  // the first four bytes of ip, and the first alone decides the match.
  if (::inet_pton(AF_INET, name.c_str(), ip) == 1) return ip[0] == 127;
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ::inet_pton(AF_INET6, name.c_str(), ip) == 1 && std::equal(ip, ip + 16, kLoopback6);
}

Error checkControlCharacters(const std::string& url) {
  bool control = std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  if (control) return errorf("parse %q: invalid control character in URL", redactURL(url));
  return {};
}

Error checkRequestURL(const std::string& url) {
  // Comes first because parseURL checks the characters of the authority alone; a line break in the
  // path or query would pass it.
  if (Error err = checkControlCharacters(url)) return err;
  Result<URLParts> parts = parseURL(url);
  if (!parts.ok()) return errorf("parse %q: not an absolute URL", redactURL(url));
  if (parts->scheme != "http" && parts->scheme != "https") {
    return errorf("%q: unsupported protocol scheme %q", redactURL(url), parts->scheme);
  }
  if (parts->host.empty()) return errorf("%q: no host in URL", redactURL(url));
  return {};
}

}  // namespace qh::net
