/*
 * Takes addresses apart by hand and decodes percent escapes. parseHTTPURL works from left to right
 * on views of the input and leaves the path encoded, so a caller that wants the plain bytes passes
 * it through percentDecode.
 */
#include "provider/url_parts.h"

#include "base/format.h"
#include "base/strings.h"

namespace qh::provider {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error invalidURL(std::string_view reason) { return errorf("want an http or https URL with a host: %s", reason); }

}  // namespace

Result<URLParts> parseHTTPURL(std::string_view url) {
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return invalidURL("no scheme");
  URLParts parts;
  parts.scheme = toLower(url.substr(0, schemeEnd));
  if (parts.scheme != "http" && parts.scheme != "https") return invalidURL(format("scheme %q", parts.scheme));
  std::string_view rest = url.substr(schemeEnd + 3);
  size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  // Cuts at the last "@", so "user@h:8443" leaves "h:8443".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == ':') return invalidURL("no host");
  if (authority.find_first_of(" \t\r\n\\") != std::string_view::npos) return invalidURL("invalid host");
  parts.host = std::string(authority);
  std::string_view tail = rest.substr(authorityEnd);
  // The query and fragment are dropped here.
  parts.path = std::string(tail.substr(0, std::min(tail.find_first_of("?#"), tail.size())));
  return parts;
}

Result<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // The bound keeps both digits inside the text: "%4" at the end gives -1 and text[i + 2] is not
    // read. "%2F" gives 2 * 16 + 15 = 47, a "/".
    int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) return errorf("invalid URL escape %q", text.substr(i, 3));
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace qh::provider
