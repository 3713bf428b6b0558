#include "net/auth_recovery.h"

#include <poll.h>

#include "base/format.h"
#include "base/json_record.h"

namespace qh::net {

// One recovery: its end is signalled by cancelling finished, and its result
// stays with it for everyone who waited on it.
struct AuthRecoveryCoordinator::Run {
  Run() { std::tie(finished, finish) = withCancel(Context::background()); }
  Context finished;
  std::function<void()> finish;
  Error result;
  int waiters = 0;
};

namespace {

// Waits until the run has finished or ctx is done; false when ctx ended first.
bool waitForRun(const Context& finished, const Context& ctx) {
  pollfd fds[2] = {{finished.waitFd(), POLLIN, 0}, {ctx.waitFd(), POLLIN, 0}};
  nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  while (!finished.done()) {
    if (ctx.done()) return false;
    ::poll(fds, count, 1000);
  }
  return true;
}

// Hands a successful body to the caller's sink, as the inner client would
// have done.
Result<Response> deliver(Response response, const Request& original) {
  if (!original.onBody || response.status < 200 || response.status > 299) return response;
  if (Error err = original.onBody(response.body)) return err;
  response.body.clear();
  return response;
}

}  // namespace

Error AuthRecoveryCoordinator::run(const Context& ctx, const Fn& fn) {
  if (!fn) return {};
  std::unique_lock lock(mu_);
  if (std::shared_ptr<Run> current = running_) {
    current->waiters++;
    lock.unlock();
    bool finished = waitForRun(current->finished, ctx);
    lock.lock();
    current->waiters--;
    return finished ? current->result : ctx.err();
  }
  auto mine = std::make_shared<Run>();
  running_ = mine;
  lock.unlock();
  Error result = fn(ctx);
  lock.lock();
  mine->result = result;
  running_.reset();
  mine->finish();
  return result;
}

int AuthRecoveryCoordinator::waiters() {
  std::lock_guard lock(mu_);
  return running_ ? running_->waiters : 0;
}

namespace {

// The code of a reply's envelope.
struct ReplyCode {
  int64_t code = 0;

  template <class V>
  void fields(V& v) {
    v("code", code);
  }
};

}  // namespace

bool shouldRefresh(const Response& response) {
  if (response.status == 401 || response.status == 403) return true;
  ReplyCode reply;
  if (json::decodeRecord(response.body, reply, "response")) return false;
  return reply.code == 401 || reply.code == 403;
}

Result<Response> doWithAuthRecovery(const Request& original, HTTPClient& doer, const ApplyAuth& applyAuth,
                                    const Recover& recover) {
  Request request = original;
  // Both replies are looked at here first; the sink gets the final body.
  request.onBody = nullptr;
  if (request.bodyFile) {
    Result<std::string> bytes = readFileSection(*request.bodyFile);
    if (!bytes.ok()) return bytes.error();
    request.body = std::move(*bytes);
    request.bodyFile.reset();
  }
  if (applyAuth) applyAuth(request);
  Result<Response> first = doer.send(request);
  if (!first.ok()) return first;
  if (!recover || !shouldRefresh(*first)) return deliver(std::move(*first), original);

  if (Error err = recover(request.context)) return err;
  request.headers = original.headers;
  if (applyAuth) applyAuth(request);
  Result<Response> second = doer.send(request);
  if (!second.ok()) return second;
  return deliver(std::move(*second), original);
}

}  // namespace qh::net
