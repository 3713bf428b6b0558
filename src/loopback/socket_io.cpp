/*
 * Puts time limits on socket calls by trying each one without blocking and polling only when the
 * kernel says it would block. Reads and writes share one wait helper that measures against a fixed
 * deadline, so retries and partial writes do not restart the clock. The graceful close is built on
 * the same read, and the address helpers turn a kernel socket address into text and a host-order
 * port.
 */
#include "loopback/socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace qh::loopback {
namespace {

// Waits for events on fd; false once the deadline has passed.
bool waitFor(int fd, short events, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    // The cast above truncates, so with 7.6 ms left the count is 7; waiting 8 keeps poll from
    // waking just short of the deadline.
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// How many bytes closeGracefully reads before it gives up on the peer.
constexpr size_t kMaxDrain = 1 << 20;

}  // namespace

ssize_t receiveBefore(int fd, char* data, size_t size, Deadline deadline) {
  for (;;) {
    ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd, POLLIN, deadline)) return -1;
  }
}

bool sendBefore(int fd, std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    // errno means something only after a negative result, so a zero return is tested before it.
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd, POLLOUT, deadline)) return false;
  }
  return true;
}

void closeGracefully(int fd, Deadline deadline) {
  ::shutdown(fd, SHUT_WR);
  char scratch[4096];
  // The cap stops a peer that keeps sending; being checked before each read, it can be passed by
  // less than one scratch buffer.
  for (size_t drained = 0; drained < kMaxDrain;) {
    ssize_t got = receiveBefore(fd, scratch, sizeof scratch, deadline);
    if (got <= 0) break;
    drained += static_cast<size_t>(got);
  }
}

Endpoint endpointOf(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return {text, ntohs(v6->sin6_port)};
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return {text, ntohs(v4->sin_port)};
}

Endpoint localEndpoint(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return endpointOf(address);
}

}  // namespace qh::loopback
