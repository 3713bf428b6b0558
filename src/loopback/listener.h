#pragma once
// Listening TCP sockets on the loopback interface: 127.0.0.1 at a given or
// system-chosen port and, where the system has IPv6, [::1] at the same port.
// A browser may resolve "localhost" to either address, so both are held:
// otherwise another local program could take the free one and be sent what
// was meant for us.

#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh::loopback {

// 127.0.0.1 (AF_INET) or ::1 (AF_INET6) at port, ready for bind or connect.
struct LoopbackAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};
LoopbackAddress loopbackAddress(int family, int port);

class Listener {
 public:
  // port <= 0 lets the system choose a free one. Errors read like
  // "listen tcp 127.0.0.1:8080: bind: address already in use".
  static Result<Listener> open(int64_t port);

  int port() const { return port_; }
  // The listening sockets, IPv4 first; each is closed with the listener
  // unless taken by takeSockets().
  std::vector<UniqueFd> takeSockets() { return std::move(sockets_); }

 private:
  int port_ = 0;
  std::vector<UniqueFd> sockets_;
};

}  // namespace qh::loopback
