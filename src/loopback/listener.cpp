/*
 * Binds an IPv4 loopback socket first, reads back the port it really got, then binds an IPv6
 * socket to that same port. A failed socket step travels as its name and errno until listenError
 * turns it into text. Where the system has no IPv6 loopback, the listener holds the IPv4 socket
 * alone.
 */
#include "loopback/listener.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/format.h"
#include "base/syserror.h"

namespace qh::loopback {
namespace {

constexpr int kBacklog = 16;
// How often a system-chosen port is given up because [::1] at that port
// belongs to someone else.
constexpr int kAutoPortAttempts = 8;

// A listening socket, or the step that failed and its errno.
struct Attempt {
  UniqueFd fd;
  const char* step = "";
  int err = 0;
};

// Call it straight after the failing call, while errno is still that call's. In listenAt the
// descriptor is closed only after this result is built, so closing cannot disturb the saved value.
Attempt failed(const char* step) {
  Attempt attempt;
  attempt.step = step;
  attempt.err = errno;
  return attempt;
}

Attempt listenAt(int family, int port) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return failed("socket");
  int yes = 1;
  // Lets the port go while connections of an earlier run linger in
  // TIME_WAIT; a socket listening there still keeps it from us.
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (family == AF_INET6) (void)::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
  LoopbackAddress address = loopbackAddress(family, port);
  if (::bind(fd.get(), address.get(), address.length) != 0) return failed("bind");
  if (::listen(fd.get(), kBacklog) != 0) return failed("listen");
  Attempt attempt;
  attempt.fd = std::move(fd);
  return attempt;
}

// fd must be an IPv4 socket, since its address is read as sockaddr_in. After a bind to port 0,
// this is how the number the system picked becomes known.
Result<int> boundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return errorf("listen tcp 127.0.0.1:0: getsockname: %s", errnoText(errno));
  }
  return static_cast<int>(ntohs(address.sin_port));
}

Error listenError(int family, int port, const Attempt& attempt) {
  std::string address = family == AF_INET ? format("127.0.0.1:%d", port) : format("[::1]:%d", port);
  return errorf("listen tcp %s: %s: %s", address, attempt.step, errnoText(attempt.err));
}

// The system has no IPv6 loopback to listen on.
bool noIPv6(int err) { return err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT; }

}  // namespace

// Any family but AF_INET is treated as IPv6. The port is cut to 16 bits, so it must lie within 0
// to 65535; open() refuses larger ones and turns negative ones into 0.
LoopbackAddress loopbackAddress(int family, int port) {
  LoopbackAddress address;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    v6->sin6_addr = in6addr_loopback;
    address.length = sizeof *v6;
  }
  return address;
}

Result<Listener> Listener::open(int64_t port) {
  if (port > 65535) return errorf("listen tcp 127.0.0.1:%d: invalid port", port);
  int wanted = port > 0 ? static_cast<int>(port) : 0;
  // A given port is tried once: another round helps only when the system can pick a different
  // number.
  int attempts = wanted > 0 ? 1 : kAutoPortAttempts;
  Error lastError;
  for (int i = 0; i < attempts; ++i) {
    Attempt v4 = listenAt(AF_INET, wanted);
    if (v4.err) return listenError(AF_INET, wanted, v4);
    Result<int> chosen = boundPort(v4.fd.get());
    if (!chosen.ok()) return chosen.error();
    Listener listener;
    listener.port_ = *chosen;
    listener.sockets_.push_back(std::move(v4.fd));
    // Uses the port IPv4 got, not wanted: if the system picked 40123 for 0, this binds
    // [::1]:40123.
    Attempt v6 = listenAt(AF_INET6, *chosen);
    if (!v6.err) {
      listener.sockets_.push_back(std::move(v6.fd));
      return listener;
    }
    if (noIPv6(v6.err)) return listener;
    // The listener is destroyed at the end of this round and its IPv4 socket with it, so the next
    // round starts with nothing held.
    lastError = listenError(AF_INET6, *chosen, v6);
  }
  return lastError;
}

}  // namespace qh::loopback
