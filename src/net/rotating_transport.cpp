/*
 * Sends requests under a session token that can change between attempts. send() hands the recovery
 * routine two callbacks, one that puts the current token on a request and one that rotates it;
 * both work on token_, which mu_ guards.
 */
#include "net/rotating_transport.h"

#include "base/format.h"

namespace qh::net {

RotatingAuthenticatedHTTPClient::RotatingAuthenticatedHTTPClient(HTTPClient& client, std::string token,
                                                                 RotateTokenFunc rotateToken, RotatingOptions options)
    : client_(client), rotateToken_(std::move(rotateToken)), options_(std::move(options)), token_(std::move(token)) {}

std::string RotatingAuthenticatedHTTPClient::getToken() const {
  std::lock_guard lock(mu_);
  return token_;
}

Result<Response> RotatingAuthenticatedHTTPClient::send(const Request& original) {
  Request request = original;
  request.timeout = shorterLimit(request.timeout, options_.timeout);
  // The token is read at each call, so a call made after a rotation picks up the new one.
  auto applyAuth = [this](Request& r) {
    std::string token = getToken();
    if (!token.empty() && options_.tokenApplier) options_.tokenApplier(r, token);
  };
  return doWithAuthRecovery(request, client_, applyAuth, [this](const Context& ctx) { return rotate(ctx); });
}

Error RotatingAuthenticatedHTTPClient::rotate(const Context& ctx) {
  return recovery_.run(ctx, [this](const Context& runCtx) -> Error {
    std::string oldToken = getToken();
    if (oldToken.empty()) return newError("anonymous session is not initialized");
    if (!rotateToken_) return newError("anonymous session expired; please create a new session");
    Result<std::string> next = rotateToken_(runCtx, oldToken);
    if (!next.ok()) return next.error();
    {
      // Held for the assignment alone: the rotation call runs without the lock, and onTokenUpdate
      // may call getToken(), which locks the same non-recursive mutex.
      std::lock_guard lock(mu_);
      token_ = *next;
    }
    if (options_.onTokenUpdate) return options_.onTokenUpdate(*next);
    return {};
  });
}

}  // namespace qh::net
