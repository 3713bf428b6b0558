#pragma once
// The anonymous publisher's transport: sends the session token and, when
// the service refuses it, obtains a new one through the rotation function
// and sends the request again.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "net/auth_recovery.h"
#include "net/auth_transport.h"

namespace qh::net {

// Exchanges the old token for a new one.
using RotateTokenFunc = std::function<Result<std::string>(const Context& ctx, const std::string& oldToken)>;
// Called with the new token once it is installed; its error fails the
// request that caused the rotation, while the token stays installed.
using RotatingTokenUpdateFunc = std::function<Error(const std::string& token)>;

struct RotatingOptions {
  AuthTokenApplier tokenApplier = applyBearerToken;
  RotatingTokenUpdateFunc onTokenUpdate;
  std::chrono::milliseconds timeout = kServiceRequestLimit;
};

class RotatingAuthenticatedHTTPClient : public HTTPClient {
 public:
  // client must outlive this transport.
  RotatingAuthenticatedHTTPClient(HTTPClient& client, std::string token, RotateTokenFunc rotateToken,
                                  RotatingOptions options = {});

  Result<Response> send(const Request& request) override;

  std::string getToken() const;
  // How many requests wait for the running refresh or rotation.
  int recoveryWaiters() { return recovery_.waiters(); }

 private:
  Error rotate(const Context& ctx);

  HTTPClient& client_;
  const RotateTokenFunc rotateToken_;
  const RotatingOptions options_;
  mutable std::mutex mu_;  // guards token_
  std::string token_;
  AuthRecoveryCoordinator recovery_;
};

}  // namespace qh::net
