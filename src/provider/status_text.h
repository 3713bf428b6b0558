#pragma once
// The status line of an HTTP reply as messages show it, "404 Not Found".
// HTTP/2 replies carry no reason phrase, so the standard text of the code is
// used for every reply.

#include <string>

namespace qh::provider {

// "<code> <standard reason>", or the code alone for a code without one.
std::string statusLine(int status);

}  // namespace qh::provider
