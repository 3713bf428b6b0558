#pragma once
// Recovering from a refused token: send, and when the service answers that
// the token is not accepted, obtain a new one once and send once more. The
// coordinator makes one recovery serve every request that failed while it
// ran.

#include <functional>
#include <memory>
#include <mutex>

#include "net/http_client.h"

namespace qh::net {

// Runs one recovery at a time. A caller that arrives while a recovery runs
// waits for that run (or for its own context) and shares the run's result;
// each run keeps its own result, so a late waiter never reads a later run's.
class AuthRecoveryCoordinator {
 public:
  using Fn = std::function<Error(const Context&)>;
  Error run(const Context& ctx, const Fn& fn);
  // How many callers wait for the running recovery.
  int waiters();

 private:
  struct Run;
  std::mutex mu_;
  std::shared_ptr<Run> running_;
};

// True when the reply refuses the token: HTTP 401 or 403, or a JSON body
// whose integer member "code" is 401 or 403 (whatever the HTTP status).
bool shouldRefresh(const Response& response);

// Puts the transport's current token on a request.
using ApplyAuth = std::function<void(Request& request)>;
// Obtains a new token.
using Recover = std::function<Error(const Context& ctx)>;

// Sends the request (body buffered so it can be sent again) with the
// current token. On a refusal, runs recover with the request's context and
// resends once with the new token; the second reply is returned as it is,
// even when it is a refusal again. A failed recovery is returned unwrapped.
// A streamed body file is read into memory first.
Result<Response> doWithAuthRecovery(const Request& request, HTTPClient& doer, const ApplyAuth& applyAuth,
                                    const Recover& recover);

}  // namespace qh::net
