// The owner of a loopback connection's other end, from tables written like
// /proc/net/tcp and /proc/net/tcp6, and from the system's own.
#include "loopback/peer_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace qh::loopback {
namespace {

constexpr const char* kTable4 =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 71 1\n"
    "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 72 1\n"
    "   2: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 73 1\n"
    // A socket its process has closed (FIN_WAIT1), and one listed without an inode.
    "   3: 0100007F:D434 0100007F:1F90 04 00000000:00000000 00:00000000 00000000     0        0 0 1\n"
    "   4: 0100007F:D435 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 0 1\n";

constexpr const char* kTable6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
    "tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:D432 00000000000000000000000001000000:1F90 01 00000000:00000000 "
    "00:00000000 00000000  1001        0 74 1\n"
    "   1: 0000000000000000FFFF00000100007F:D433 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
    "00:00000000 00000000  1002        0 75 1\n";

TEST(PeerOwner, FoundByBothEndsOfTheConnection) {
  Endpoint server{"127.0.0.1", 8080};
  struct Case {
    const char* table;
    Endpoint local, remote;
    std::optional<uid_t> want;
  } cases[] = {
      {kTable4, {"127.0.0.1", 54321}, server, 65534},
      {kTable4, server, {"127.0.0.1", 54321}, 1000},
      {kTable4, {"127.0.0.1", 54321}, {"127.0.0.1", 8081}, std::nullopt},
      {kTable4, {"127.0.0.2", 54321}, server, std::nullopt},
      {kTable4, {"127.0.0.1", 54324}, server, std::nullopt},
      {kTable4, {"127.0.0.1", 54325}, server, std::nullopt},
      {kTable6, {"::1", 54322}, {"::1", 8080}, 1001},
      // A dual-stack socket's IPv4 connection is listed in its mapped form.
      {kTable6, {"127.0.0.1", 54323}, server, 1002},
      {kTable6, {"::1", 54323}, {"::1", 8080}, std::nullopt},
      {kTable4, {"not an address", 1}, server, std::nullopt},
      {"", {"127.0.0.1", 54321}, server, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(findSocketOwner(c.table, c.local, c.remote), c.want) << c.local.address << ":" << c.local.port;
  }
}

Endpoint endpointOf(int fd, bool peer) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (peer) {
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
  } else {
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  }
  char text[INET_ADDRSTRLEN] = {0};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return {text, ntohs(address.sin_port)};
}

TEST(PeerOwner, OurOwnConnectionIsOurs) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  // The port stays 0, so the kernel picks a free one; getsockname below writes it into the same
  // variable that connect then uses.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // One thread can do both ends because the kernel completes the handshake into the listen queue,
  // before accept is called.
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
  ASSERT_TRUE(accepted.valid());

  Endpoint peer = endpointOf(accepted.get(), true), self = endpointOf(accepted.get(), false);
  // The first argument is the end whose owner is wanted. Seen from the accepted socket, that is
  // the client's row, not the accepted socket's own.
  Result<uid_t> owner = peerOwner(peer, self);
  ASSERT_TRUE(owner.ok()) << owner.error().message();
  EXPECT_EQ(*owner, ::geteuid());
  // Our own end, seen from the other side, is ours too.
  Result<uid_t> ours = peerOwner(self, peer);
  ASSERT_TRUE(ours.ok()) << ours.error().message();
  EXPECT_EQ(*ours, ::geteuid());
}

}  // namespace
}  // namespace qh::loopback
