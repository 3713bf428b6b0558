#include "loopback/peer_owner.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/strings.h"
#include "base/whole_file.h"

namespace qh::loopback {
namespace {

// The "st" column of a connection both ends still hold.
constexpr std::string_view kEstablished = "01";

// An address in its 16-byte IPv6 form; IPv4 addresses IPv4-mapped.
using Address = std::array<unsigned char, 16>;

Address mapped(const unsigned char* v4) {
  Address out{};
  out[10] = out[11] = 0xff;
  std::memcpy(out.data() + 12, v4, 4);
  return out;
}

std::optional<Address> parseNumeric(const std::string& text) {
  unsigned char bytes[16];
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return mapped(bytes);
  Address out{};
  if (::inet_pton(AF_INET6, text.c_str(), out.data()) == 1) return out;
  return std::nullopt;
}

std::optional<uint32_t> parseHex(std::string_view text) {
  uint32_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "0100007F:1F90" or 32 hex digits and a port. The kernel prints each
// 32-bit word of the address as the number it is in memory, so copying the
// words back in memory order gives the address bytes.
std::optional<std::pair<Address, int>> parseTableEnd(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || (colon != 8 && colon != 32)) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (size_t at = 0; at < colon; at += 8) {
    std::optional<uint32_t> word = parseHex(text.substr(at, 8));
    if (!word) return std::nullopt;
    unsigned char raw[4];
    std::memcpy(raw, &*word, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
  }
  std::optional<uint32_t> port = parseHex(text.substr(colon + 1));
  if (!port || *port > 65535) return std::nullopt;
  Address address{};
  if (bytes.size() == 4) {
    address = mapped(bytes.data());
  } else {
    std::memcpy(address.data(), bytes.data(), 16);
  }
  return std::pair{address, static_cast<int>(*port)};
}

bool sameEnd(const std::optional<std::pair<Address, int>>& listed, const Address& address, int port) {
  return listed && listed->first == address && listed->second == port;
}

}  // namespace

const Error ErrNoLiveSocket = newError("the system lists no open connection for it");

std::optional<uid_t> findSocketOwner(std::string_view table, const Endpoint& local, const Endpoint& remote) {
  std::optional<Address> localAddress = parseNumeric(local.address);
  std::optional<Address> remoteAddress = parseNumeric(remote.address);
  if (!localAddress || !remoteAddress) return std::nullopt;
  for (const std::string& line : split(table, "\n")) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
    std::vector<std::string> fields;
    for (std::string& field : split(line, " ")) {
      if (!field.empty()) fields.push_back(std::move(field));
    }
    if (fields.size() < 10) continue;
    if (!sameEnd(parseTableEnd(fields[1]), *localAddress, local.port)) continue;
    if (!sameEnd(parseTableEnd(fields[2]), *remoteAddress, remote.port)) continue;
    // Once its process has let go of it, a closing socket is listed with
    // uid 0 and no inode: that names no owner, least of all root.
    if (fields[3] != kEstablished || fields[9] == "0") return std::nullopt;
    uid_t uid = 0;
    auto [end, err] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (err == std::errc() && end == fields[7].data() + fields[7].size()) return uid;
  }
  return std::nullopt;
}

Result<uid_t> peerOwner(const Endpoint& peer, const Endpoint& self) {
  Error unreadable;
  int read = 0;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    Result<std::string> table = readWholeFile(path);
    if (!table.ok()) {
      if (!unreadable) unreadable = table.error();
      continue;
    }
    ++read;
    if (std::optional<uid_t> owner = findSocketOwner(*table, peer, self)) return *owner;
  }
  if (read == 0) return unreadable;
  return ErrNoLiveSocket;
}

}  // namespace qh::loopback
