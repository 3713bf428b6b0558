#pragma once
// The logged-in user's transport: sends the access token and, when the
// service refuses it, exchanges the refresh token for a new pair at
// <base>/api/auth/refresh and sends the request again.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "net/auth_recovery.h"
#include "net/auth_transport.h"

namespace qh::net {

// "login expired; please log in again"
extern const Error ErrLoginExpired;

// Called after a successful refresh with the new access token and the
// refresh token now held.
using TokenUpdateFunc = std::function<Error(const std::string& accessToken, const std::string& refreshToken)>;

struct TokenPair {
  std::string accessToken;
  std::string refreshToken;
};
// Called when the service refuses the refresh token: the pair stored since
// by another run that exchanged the same token first, or nothing when the
// refused token is still the stored one (the login has then expired).
using StoredTokensFunc = std::function<std::optional<TokenPair>(const std::string& refusedRefreshToken)>;

struct RefreshingOptions {
  TokenUpdateFunc onTokenUpdate;
  StoredTokensFunc storedTokens;
  std::chrono::milliseconds timeout = kServiceRequestLimit;
};

class RefreshingAuthenticatedHTTPClient : public HTTPClient {
 public:
  // client must outlive this transport. Trailing slashes of baseURL are cut.
  RefreshingAuthenticatedHTTPClient(HTTPClient& client, std::string baseURL, std::string accessToken,
                                    std::string refreshToken, RefreshingOptions options = {});

  Result<Response> send(const Request& request) override;

  std::string getToken() const;
  // How many requests wait for the running refresh or rotation.
  int recoveryWaiters() { return recovery_.waiters(); }
  std::string getRefreshToken() const;

 private:
  Error refresh(const Context& ctx);
  Error doRefresh(const Context& ctx, const std::string& refreshToken);
  // Takes up the pair stored since refreshToken was refused, else
  // ErrLoginExpired.
  Error adoptStoredTokens(const std::string& refreshToken);

  HTTPClient& client_;
  const std::string baseURL_;
  const RefreshingOptions options_;
  mutable std::mutex mu_;  // guards the two tokens
  std::string token_;
  std::string refreshToken_;
  AuthRecoveryCoordinator recovery_;
};

}  // namespace qh::net
