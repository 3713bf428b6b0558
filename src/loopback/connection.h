#pragma once
// One admitted connection of the loopback server: its request read within
// kReadLimit, answered, and the connection closed.

#include <string>

#include "base/unique_fd.h"
#include "loopback/server.h"

namespace qh::loopback {

// The response as it goes on the wire, with its length and "Connection:
// close" added.
std::string serializeResponse(const Response& response);

// Serves the one request of the connection with handler when its path is
// route; blocks until the reply is sent and the connection is closed.
void serveConnection(UniqueFd fd, const Endpoint& peer, const std::string& route, const Handler& handler);

}  // namespace qh::loopback
