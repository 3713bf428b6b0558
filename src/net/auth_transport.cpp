/*
 * Adds the service token and configured headers to a copy of each request and passes the copy to
 * an inner client, leaving the caller's request unchanged. The time limit is settled first, then
 * the token applier runs, then the configured headers are set, so the last step wins on a shared
 * name.
 */
#include "net/auth_transport.h"

#include <cctype>

namespace qh::net {
namespace {

// "x-anonymous-token" -> "X-Anonymous-Token".
std::string canonicalHeaderName(const std::string& name) {
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    // toupper and tolower are undefined for negative values, which a plain char can hold.
    auto u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

}  // namespace

void applyBearerToken(Request& request, const std::string& token) {
  if (!token.empty()) request.headers.set("Authorization", "Bearer " + token);
}

std::vector<std::pair<std::string, std::string>> anonymousTokenHeaders(const std::string& token) {
  if (token.empty()) return {};
  return {{"X-Anonymous-Token", token}, {"X-Anonymous-Session-Token", token}};
}

AuthTokenApplier anonymousTokenApplier() {
  return [](Request& request, const std::string& token) {
    if (token.empty()) return;
    applyBearerToken(request, token);
    for (auto& [name, value] : anonymousTokenHeaders(token)) request.headers.set(name, value);
  };
}

std::chrono::milliseconds shorterLimit(std::chrono::milliseconds own, std::chrono::milliseconds limit) {
  // Zero or less stands for no limit and must not win as the smaller number: own 0 with limit
  // 30000 gives 30000, own 5000 gives 5000.
  if (limit.count() <= 0) return own;
  if (own.count() <= 0) return limit;
  return std::min(own, limit);
}

AuthenticatedHTTPClient::AuthenticatedHTTPClient(HTTPClient& client, std::string token, AuthenticatedOptions options)
    : client_(client), token_(std::move(token)), options_(std::move(options)) {}

Result<Response> AuthenticatedHTTPClient::send(const Request& original) {
  Request request = original;
  request.timeout = shorterLimit(request.timeout, options_.timeout);
  if (!token_.empty() && options_.tokenApplier) options_.tokenApplier(request, token_);
  for (const auto& [name, value] : options_.headers) {
    if (!value.empty()) request.headers.set(canonicalHeaderName(name), value);
  }
  return client_.send(request);
}

}  // namespace qh::net
