#include "net/refreshing_transport.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/json_fields.h"

namespace qh::net {

const Error ErrLoginExpired = newError("login expired; please log in again");

namespace {

struct RefreshReply {
  int64_t code = 0;
  std::string msg;
  std::string accessToken;
  std::string refreshToken;
};

// The envelope {"code", "msg", "data": {"access_token", "refresh_token"}};
// null and absent members read as zero values, other types fail.
Result<RefreshReply> decodeRefreshReply(const std::string& body) {
  Result<nlohmann::json> doc = json::parse(body);
  if (!doc.ok()) return doc.error();
  RefreshReply reply;
  if (doc->is_null()) return reply;
  if (Error err = json::requireObject(*doc, "response")) return err;
  if (const nlohmann::json* code = json::findMember(*doc, "code"); code && !code->is_null()) {
    if (!code->is_number_integer())
      return errorf("cannot read response.code: want an integer, got %s", json::typeName(*code));
    reply.code = code->get<int64_t>();
  }
  if (Error err = json::readStringInto(*doc, "msg", "response", reply.msg)) return err;
  const nlohmann::json* data = json::findMember(*doc, "data");
  if (!data || data->is_null()) return reply;
  if (Error err = json::requireObject(*data, "response.data")) return err;
  if (Error err = json::readStringInto(*data, "access_token", "response.data", reply.accessToken)) return err;
  if (Error err = json::readStringInto(*data, "refresh_token", "response.data", reply.refreshToken)) return err;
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
  auto applyAuth = [this](Request& r) { applyBearerToken(r, getToken()); };
  return doWithAuthRecovery(request, client_, applyAuth, [this](const Context& ctx) { return refresh(ctx); });
}

Error RefreshingAuthenticatedHTTPClient::refresh(const Context& ctx) {
  return recovery_.run(ctx, [this](const Context& runCtx) {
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
  nlohmann::ordered_json body;
  body["refresh_token"] = refreshToken;
  request.body = json::encode(body, 0);
  request.credentialsInBody = true;
  // Straight through the inner client: a refused refresh never refreshes.
  Result<Response> response = client_.send(request);
  if (!response.ok()) return errorf("failed to refresh token: %w", response.error());

  Result<RefreshReply> reply = decodeRefreshReply(response->body);
  if (!reply.ok()) {
    if (response->status == 401 || response->status == 403) return ErrLoginExpired;
    return errorf("failed to parse refresh response: %w", reply.error());
  }
  if (reply->code == 401 || reply->code == 403) return ErrLoginExpired;
  if (reply->code != 200) {
    if (!reply->msg.empty()) return errorf("failed to refresh token: %s", reply->msg);
    return errorf("failed to refresh token: code %d", reply->code);
  }
  if (reply->accessToken.empty()) return newError("failed to refresh token: access_token is empty");
  std::string newRefresh = reply->refreshToken.empty() ? refreshToken : reply->refreshToken;
  {
    std::lock_guard lock(mu_);
    token_ = reply->accessToken;
    refreshToken_ = newRefresh;
  }
  if (options_.onTokenUpdate) return options_.onTokenUpdate(reply->accessToken, newRefresh);
  return {};
}

}  // namespace qh::net
