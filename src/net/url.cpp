#include "net/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "base/strings.h"
#include "net/http_client.h"

namespace qh::net {
namespace {

std::string part(CURLU* url, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(url, which, &out, 0) != CURLUE_OK || !out) return "";
  std::string text(out);
  curl_free(out);
  return text;
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view text) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  std::string owned(text);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  URLParts parts{toLower(part(url.get(), CURLUPART_SCHEME)), part(url.get(), CURLUPART_HOST),
                 part(url.get(), CURLUPART_PORT)};
  if (parts.scheme.empty()) return std::nullopt;
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  return parts;
}

bool isLoopbackHost(std::string_view host) {
  std::string name = toLower(host);
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  unsigned char ip[16];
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
  if (Error err = checkControlCharacters(url)) return err;
  std::optional<URLParts> parts = parseURL(url);
  if (!parts) return errorf("parse %q: not an absolute URL", redactURL(url));
  if (parts->scheme != "http" && parts->scheme != "https") {
    return errorf("%q: unsupported protocol scheme %q", redactURL(url), parts->scheme);
  }
  if (parts->host.empty()) return errorf("%q: no host in URL", redactURL(url));
  return {};
}

}  // namespace qh::net
