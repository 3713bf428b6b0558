#include "cmd/login_callback.h"

#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "loopback/peer_owner.h"
#include "loopback/server.h"
#include "net/reply_envelope.h"
#include "net/url.h"
#include "service/client.h"

namespace qh::cmd {
namespace {

constexpr auto kShutdownLimit = std::chrono::seconds(1);
// Far above the two tokens the authorize page posts.
constexpr size_t kMaxCallbackBody = 64 * 1024;

// Hands what the callback received to the waiting login: one slot for a
// result and one for an error. A handler never waits: once the wait is over,
// or while a slot is still full, a further offer is dropped.
class Handoff {
 public:
  explicit Handoff(std::function<void()> wake) : wake_(std::move(wake)) {}

  void offerResult(CallbackResult result) {
    std::lock_guard lock(mu_);
    if (closed_ || result_) return;
    result_ = std::move(result);
    wake_();
  }
  void offerError(Error error) {
    std::lock_guard lock(mu_);
    if (closed_ || error_) return;
    error_ = std::move(error);
    wake_();
  }
  // Ends the hand-off and gives what arrived, if anything.
  std::optional<Result<CallbackResult>> close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (result_) return Result<CallbackResult>(*result_);
    if (error_) return Result<CallbackResult>(error_);
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::function<void()> wake_;
  bool closed_ = false;
  std::optional<CallbackResult> result_;
  Error error_;
};

constexpr const char* kRefusedConnection = "Refused a connection to the login callback";

// Tells the first refusal of a login, and no more.
class RefusalWarning {
 public:
  explicit RefusalWarning(std::function<void(const std::string&)> warn) : warn_(std::move(warn)) {}
  void operator()(const std::string& message) {
    std::call_once(once_, [&] {
      if (warn_) warn_(message);
    });
  }

 private:
  std::function<void(const std::string&)> warn_;
  std::once_flag once_;
};

// {"code":<status>,"msg":<msg>} and a newline.
std::string callbackResponse(int status, const std::string& msg) {
  return json::encodeRecord(net::StatusReply{.code = status, .msg = msg, .data = std::nullopt}, 0) + "\n";
}

// The posted body: one JSON value with access_token and refresh_token.
Result<CallbackResult> decodeCallbackRequest(const std::string& body) {
  CallbackResult result;
  Result<bool> read = json::decodeFirstRecord(body, result, "callback request");
  if (!read.ok()) return read.error();
  return result;
}

loopback::Response corsResponse(const std::string& allowedOrigin) {
  loopback::Response response;
  response.headers = {{"Access-Control-Allow-Origin", allowedOrigin},
                      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                      {"Access-Control-Allow-Headers", "Content-Type"}};
  return response;
}

loopback::Response jsonResponse(loopback::Response response, int status, const char* msg) {
  response.headers.emplace_back("Content-Type", "application/json");
  response.status = status;
  response.body = callbackResponse(status, msg);
  return response;
}

// Another account on this machine must not feed us its tokens or end the
// login: the browser runs as us. Such a connection is refused before its
// request is read; the first refusal of a login is told to the user.
std::optional<loopback::Response> refuseOtherOwners(const loopback::Endpoint& peer, const loopback::Endpoint& local,
                                                    const std::string& allowedOrigin, RefusalWarning& warnOnce) {
  Result<uid_t> owner = loopback::peerOwner(peer, local);
  if (owner.ok() && *owner == ::geteuid()) return std::nullopt;
  warnOnce(owner.ok() ? format("%s: it belongs to another user (uid %d)", kRefusedConnection, *owner)
                      : format("%s: its owner could not be determined: %v", kRefusedConnection, owner.error()));
  return jsonResponse(corsResponse(allowedOrigin), 403, "Connection not owned by this user");
}

loopback::Response answerCallback(const loopback::Request& request, const std::string& allowedOrigin,
                                  Handoff& handoff) {
  loopback::Response response = corsResponse(allowedOrigin);
  auto answer = [&response](int status, const char* msg) { return jsonResponse(response, status, msg); };
  if (request.method == "OPTIONS") {
    response.status = 204;
    return response;
  }
  if (request.method != "POST") return answer(405, "Only POST is supported");
  // A page of another origin must not feed us tokens; its body is not read.
  if (request.hasHeader("Origin") && request.header("Origin") != allowedOrigin) {
    return answer(403, "Origin not allowed");
  }
  Result<std::string> body = request.readBody(kMaxCallbackBody);
  if (is(body.error(), loopback::ErrBodyTooLarge)) {
    handoff.offerError(newError("authorization failed: request body exceeds 64 KiB"));
    return answer(413, "Request body too large");
  }
  if (!body.ok()) {
    handoff.offerError(
        errorf("authorization failed: request body did not arrive in full within %ds", loopback::kReadLimit.count()));
    return answer(400, "Request body incomplete");
  }
  Result<CallbackResult> posted = decodeCallbackRequest(*body);
  if (!posted.ok()) {
    handoff.offerError(newError("authorization failed: invalid request body"));
    return answer(400, "Invalid request body");
  }
  if (posted->AccessToken.empty()) {
    handoff.offerError(newError("authorization failed: missing access_token"));
    return answer(400, "Missing access_token");
  }
  handoff.offerResult(std::move(posted).value());
  return answer(200, "OK");
}

}  // namespace

Result<loopback::Listener> startCallbackServer(int64_t port) {
  Result<loopback::Listener> listener = loopback::Listener::open(port);
  if (!listener.ok()) return errorf("failed to listen on port: %w", listener.error());
  return listener;
}

std::string callbackURL(int port) { return format("http://localhost:%d/callback", port); }

std::string buildAuthURL(const std::string& authorizeURL, const std::string& callbackURL) {
  return format("%s?%s", authorizeURL, service::encodeQuery({{"callback_url", callbackURL}}));
}

std::string urlOrigin(const std::string& url) {
  Result<net::URLParts> parts = net::parseURL(url);
  return parts.ok() ? parts->scheme + "://" + parts->originHost() : "";
}

Result<CallbackResult> waitForCallback(const Context& ctx, loopback::Listener listener,
                                       const std::string& allowedOrigin, std::chrono::milliseconds limit,
                                       std::function<void(const std::string&)> warn) {
  auto [woken, wake] = withCancel(ctx);
  auto handoff = std::make_shared<Handoff>(wake);
  auto handler = [handoff, allowedOrigin](const loopback::Request& request) {
    return answerCallback(request, allowedOrigin, *handoff);
  };
  auto warnOnce = std::make_shared<RefusalWarning>(std::move(warn));
  auto admit = [warnOnce, allowedOrigin](const loopback::Endpoint& peer, const loopback::Endpoint& local) {
    return refuseOtherOwners(peer, local, allowedOrigin, *warnOnce);
  };
  auto onServeError = [handoff](Error err) { handoff->offerError(errorf("server error: %w", err)); };
  std::unique_ptr<loopback::Server> server =
      loopback::Server::start(std::move(listener), "/callback", handler, admit, onServeError);
  (void)woken.waitFor(limit);
  std::optional<Result<CallbackResult>> received = handoff->close();
  server->shutdown(kShutdownLimit);
  wake();
  if (received) return *received;
  if (Error err = ctx.err()) return err;
  return newError("authorization timed out");
}

}  // namespace qh::cmd
