#include "net/url.h"

#include <curl/curl.h>

#include <memory>

#include "base/strings.h"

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

}  // namespace qh::net
