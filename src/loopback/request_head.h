#pragma once
// The head of an HTTP/1.x request: its request line and header fields.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh::loopback {

struct RequestHead {
  std::string method;
  std::string path;  // the request target without its query
  std::vector<std::pair<std::string, std::string>> headers;
};

// The head up to, not including, the blank line that ends it; nullopt when
// it is not a well-formed HTTP/1.x request head.
std::optional<RequestHead> parseRequestHead(std::string_view head);

}  // namespace qh::loopback
