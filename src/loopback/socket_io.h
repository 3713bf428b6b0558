#pragma once
// Reads and writes on a non-blocking socket that give up at a deadline, so
// no peer can hold a task longer than the time it was given.

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "loopback/peer_owner.h"

namespace qh::loopback {

using Deadline = std::chrono::steady_clock::time_point;

// Up to size bytes into data: their count, 0 at the end of the stream, -1
// on an error or when nothing came before the deadline.
ssize_t receiveBefore(int fd, char* data, size_t size, Deadline deadline);

// All of data, or false on an error or at the deadline.
bool sendBefore(int fd, std::string_view data, Deadline deadline);

// Ends our side and reads what the peer still sends, until it closes too or
// the deadline: closing with unread bytes would reset the connection, and
// the peer could lose the reply it has not read yet.
void closeGracefully(int fd, Deadline deadline);

// The address and port of a socket address of either family.
Endpoint endpointOf(const sockaddr_storage& address);
// Our own end of a connected socket.
Endpoint localEndpoint(int fd);

}  // namespace qh::loopback
