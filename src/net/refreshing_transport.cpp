/*
 * Sends requests with the current access token through doWithAuthRecovery, which is handed two
 * callbacks: one puts the token on a request, the other obtains a new pair. The refresh runs
 * inside recovery_ and posts the refresh token through the inner client. A refusal leads to the
 * stored pair, which is adopted if its refresh token differs from the refused one. Both tokens are
 * shared state under mu_, which is held only to read or replace them, not during network calls or
 * callbacks.
 */
#include "net/refreshing_transport.h"

#include "base/format.h"
#include "base/json_record.h"
#include "net/reply_envelope.h"

namespace qh::net {

const Error ErrLoginExpired = newError("login expired; please log in again");

namespace {

struct RefreshedTokens {
  std::string accessToken;
  std::string refreshToken;

  template <class V>
  void fields(V& v) {
    v("access_token", accessToken);
    v("refresh_token", refreshToken);
  }
};

using RefreshReply = ReplyEnvelope<RefreshedTokens>;

struct RefreshRequest {
  std::string refreshToken;

  template <class V>
  void fields(V& v) {
    v("refresh_token", refreshToken);
  }
};

Result<RefreshReply> decodeRefreshReply(const std::string& body) {
  RefreshReply reply;
  if (Error err = json::decodeRecord(body, reply, "response", true)) return err;
  return reply;
}

std::string trimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

RefreshingAuthenticatedHTTPClient::RefreshingAuthenticatedHTTPClient(HTTPClient& client, std::string baseURL,
                                                                     std::string accessToken, std::string refreshToken,
                                                                     RefreshingOptions options)
    : client_(client),
      baseURL_(trimTrailingSlashes(std::move(baseURL))),
      options_(std::move(options)),
      token_(std::move(accessToken)),
      refreshToken_(std::move(refreshToken)) {}

std::string RefreshingAuthenticatedHTTPClient::getToken() const {
  std::lock_guard lock(mu_);
  return token_;
}

std::string RefreshingAuthenticatedHTTPClient::getRefreshToken() const {
  std::lock_guard lock(mu_);
  return refreshToken_;
}

Result<Response> RefreshingAuthenticatedHTTPClient::send(const Request& original) {
  Request request = original;
  request.timeout = shorterLimit(request.timeout, options_.timeout);
  // Reads the token when called instead of capturing its value, so a call made after a refresh
  // applies the new one.
  auto applyAuth = [this](Request& r) { applyBearerToken(r, getToken()); };
  return doWithAuthRecovery(request, client_, applyAuth, [this](const Context& ctx) { return refresh(ctx); });
}

Error RefreshingAuthenticatedHTTPClient::refresh(const Context& ctx) {
  return recovery_.run(ctx, [this](const Context& runCtx) {
    // Read inside the run, not before it, so this exchange starts from the token that any earlier
    // one left behind.
    std::string refreshToken = getRefreshToken();
    if (refreshToken.empty()) return ErrLoginExpired;
    return doRefresh(runCtx, refreshToken);
  });
}

Error RefreshingAuthenticatedHTTPClient::doRefresh(const Context& ctx, const std::string& refreshToken) {
  Request request;
  request.method = "POST";
  request.url = baseURL_ + "/api/auth/refresh";
  request.context = ctx;
  request.timeout = options_.timeout;
  request.headers.set("Content-Type", "application/json");
  request.body = json::encodeRecord(RefreshRequest{refreshToken}, 0);
  request.credentialsInBody = true;
  // Straight through the inner client: a refused refresh never refreshes.
  Result<Response> response = client_.send(request);
  if (!response.ok()) return errorf("failed to refresh token: %w", response.error());

  Result<RefreshReply> reply = decodeRefreshReply(response->body);
  if (!reply.ok()) {
    // Without a readable envelope the HTTP status decides: a 401 with an HTML page still counts as
    // a refusal, while a 502 with one is reported as a parse failure.
    if (response->status == 401 || response->status == 403) return adoptStoredTokens(refreshToken);
    return errorf("failed to parse refresh response: %w", reply.error());
  }
  // Once the envelope parses, its code alone decides and the HTTP status is not consulted.
  if (reply->code == 401 || reply->code == 403) return adoptStoredTokens(refreshToken);
  if (reply->code != 200) {
    if (!reply->msg.empty()) return errorf("failed to refresh token: %s", reply->msg);
    return errorf("failed to refresh token: code %d", reply->code);
  }
  if (reply->data.accessToken.empty()) return newError("failed to refresh token: access_token is empty");
  // A reply may leave out the refresh token; the one just used then stays in force.
  std::string newRefresh = reply->data.refreshToken.empty() ? refreshToken : reply->data.refreshToken;
  {
    // Both tokens change under one lock. The block ends before onTokenUpdate runs, because that
    // callback may call getToken, which locks the same non-recursive mutex.
    std::lock_guard lock(mu_);
    token_ = reply->data.accessToken;
    refreshToken_ = newRefresh;
  }
  // An error from the callback becomes the result of the refresh, although the new pair is already
  // held in memory.
  if (options_.onTokenUpdate) return options_.onTokenUpdate(reply->data.accessToken, newRefresh);
  return {};
}

Error RefreshingAuthenticatedHTTPClient::adoptStoredTokens(const std::string& refreshToken) {
  if (!options_.storedTokens) return ErrLoginExpired;
  std::optional<TokenPair> stored = options_.storedTokens(refreshToken);
  // An equal refresh token means that no other run has exchanged it, so taking up the pair would
  // only repeat the refusal.
  if (!stored || stored->accessToken.empty() || stored->refreshToken == refreshToken) return ErrLoginExpired;
  std::lock_guard lock(mu_);
  token_ = stored->accessToken;
  refreshToken_ = stored->refreshToken;
  return {};
}

}  // namespace qh::net
