#include "loopback/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>

#include "base/format.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "loopback/connection.h"
#include "loopback/socket_io.h"

namespace qh::loopback {
namespace {

// A refused connection is given this long to take its refusal and close.
constexpr auto kRefusalLimit = std::chrono::seconds(1);
// Refused connections kept for that at once; one beyond is closed at once.
constexpr size_t kMaxRefusing = 64;

struct Refusing {
  UniqueFd fd;
  Deadline deadline;
};

}  // namespace

const Error ErrBodyTooLarge = newError("request body too large");
const Error ErrBodyIncomplete = newError("request body incomplete");

bool Request::hasHeader(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return true;
  }
  return false;
}

std::string Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return value;
  }
  return "";
}

// What the accepting task and the connection tasks share; a connection task
// still running after shutdown keeps it alive.
struct Server::Shared : std::enable_shared_from_this<Server::Shared> {
  std::string route;
  Handler handler;
  Admission admit;
  std::function<void(Error)> onServeError;
  std::vector<UniqueFd> listening;
  UniqueFd wake;                       // readable once shutdown begins
  std::atomic<bool> stopping = false;  // for when no wake descriptor could be made

  std::mutex mu;
  std::condition_variable changed;
  int serving = 0;  // connection tasks still running

  void acceptLoop();
  bool acceptFrom(int listener, std::vector<Refusing>& refusing);
  void refuse(UniqueFd fd, const Response& refusal, std::vector<Refusing>& refusing);
  void serve(UniqueFd fd, const Endpoint& peer);
};

void Server::Shared::acceptLoop() {
  std::vector<Refusing> refusing;
  for (;;) {
    std::vector<pollfd> watched{{wake.get(), POLLIN, 0}};
    for (const UniqueFd& fd : listening) watched.push_back({fd.get(), POLLIN, 0});
    const size_t firstRefusing = watched.size();
    const size_t polledRefusing = refusing.size();
    for (const Refusing& r : refusing) watched.push_back({r.fd.get(), POLLIN, 0});
    int timeout = wake.valid() ? -1 : 100;
    if (!refusing.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(refusing.front().deadline -
                                                                        std::chrono::steady_clock::now());
      int untilFirst = std::max(0, static_cast<int>(left.count()) + 1);
      timeout = timeout < 0 ? untilFirst : std::min(timeout, untilFirst);
    }
    if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
      if (onServeError) onServeError(errorf("accepting connections failed: %s", errnoText(errno)));
      return;
    }
    if (watched[0].revents || stopping) return;
    for (size_t i = 0; i < listening.size(); ++i) {
      if (watched[1 + i].revents && !acceptFrom(listening[i].get(), refusing)) return;
    }
    // A refused peer goes once it has closed or its time is up; what it
    // still sends is read and dropped. refusing stays in deadline order.
    auto now = std::chrono::steady_clock::now();
    std::vector<Refusing> kept;
    for (size_t i = 0; i < refusing.size(); ++i) {
      bool readable = i < polledRefusing && watched[firstRefusing + i].revents;
      char scratch[4096];
      if (now >= refusing[i].deadline ||
          (readable && ::recv(refusing[i].fd.get(), scratch, sizeof scratch, MSG_DONTWAIT) <= 0)) {
        continue;
      }
      kept.push_back(std::move(refusing[i]));
    }
    refusing = std::move(kept);
  }
}

// Takes every connection waiting on listener; false when accepting failed
// for good.
bool Server::Shared::acceptFrom(int listener, std::vector<Refusing>& refusing) {
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    UniqueFd fd(::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      // Out of descriptors: the connection stays queued for the next round.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) return true;
      if (onServeError) onServeError(errorf("accepting connections failed: %s", errnoText(errno)));
      return false;
    }
    Endpoint peer = endpointOf(address);
    std::optional<Response> refusal = admit ? admit(peer, localEndpoint(fd.get())) : std::nullopt;
    if (refusal) {
      refuse(std::move(fd), *refusal, refusing);
    } else {
      serve(std::move(fd), peer);
    }
  }
}

void Server::Shared::refuse(UniqueFd fd, const Response& refusal, std::vector<Refusing>& refusing) {
  // The refusal is small enough for the socket's buffer: it never waits.
  std::string wire = serializeResponse(refusal);
  if (::send(fd.get(), wire.data(), wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return;
  ::shutdown(fd.get(), SHUT_WR);
  if (refusing.size() >= kMaxRefusing) return;
  refusing.push_back({std::move(fd), std::chrono::steady_clock::now() + kRefusalLimit});
}

void Server::Shared::serve(UniqueFd fd, const Endpoint& peer) {
  {
    std::lock_guard lock(mu);
    ++serving;
  }
  auto finished = [self = shared_from_this()] {
    std::lock_guard lock(self->mu);
    --self->serving;
    self->changed.notify_all();
  };
  try {
    std::thread([self = shared_from_this(), fd = std::move(fd), peer, finished]() mutable {
      serveConnection(std::move(fd), peer, self->route, self->handler);
      finished();
    }).detach();
  } catch (const std::system_error&) {
    finished();  // no thread to spare: the connection is closed unanswered
  }
}

std::unique_ptr<Server> Server::start(Listener listener, std::string route, Handler handler, Admission admit,
                                      std::function<void(Error)> onServeError) {
  std::unique_ptr<Server> server(new Server());
  auto shared = std::make_shared<Shared>();
  shared->route = std::move(route);
  shared->handler = std::move(handler);
  shared->admit = std::move(admit);
  shared->onServeError = std::move(onServeError);
  shared->listening = listener.takeSockets();
  for (UniqueFd& fd : shared->listening) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
  }
  shared->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  server->shared_ = shared;
  server->acceptor_ = std::thread([shared] { shared->acceptLoop(); });
  return server;
}

Server::~Server() { shutdown(std::chrono::seconds(1)); }

void Server::shutdown(std::chrono::milliseconds limit) {
  if (stopped_) return;
  stopped_ = true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  shared_->stopping = true;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(shared_->wake.get(), &one, sizeof one);
  acceptor_.join();
  shared_->listening.clear();
  std::unique_lock lock(shared_->mu);
  shared_->changed.wait_until(lock, deadline, [&] { return shared_->serving == 0; });
}

}  // namespace qh::loopback
