#pragma once
// Who owns the other end of a loopback TCP connection. Linux lists every
// TCP socket in /proc/net/tcp and /proc/net/tcp6 with its two ends and the
// uid of its owner; the peer's socket is the one whose local end is the
// peer's address and whose remote end is ours.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::loopback {

// One end of a connection: a numeric address ("127.0.0.1", "::1") and a port.
struct Endpoint {
  std::string address;
  int port = 0;
};

// peerOwner's failure when no table lists the peer's socket as open.
extern const Error ErrNoLiveSocket;

// The uid of the socket whose local end is local and whose remote end is
// remote, in a table written like /proc/net/tcp or /proc/net/tcp6. Only an
// established connection held by a process (it has an inode) has an owner;
// nullopt when no such line matches. An IPv4 end matches its IPv4-mapped
// IPv6 form.
std::optional<uid_t> findSocketOwner(std::string_view table, const Endpoint& local, const Endpoint& remote);

// The owner of the peer's socket of a connection that we hold at self.
// Fails with ErrNoLiveSocket when no table lists it as open, or with the
// read error when neither table can be read.
Result<uid_t> peerOwner(const Endpoint& peer, const Endpoint& self);

}  // namespace qh::loopback
