#include "loopback/connection.h"

#include <charconv>
#include <optional>

#include "base/format.h"
#include "base/reason_phrase.h"
#include "base/strings.h"
#include "loopback/request_head.h"
#include "loopback/socket_io.h"

namespace qh::loopback {
namespace {

// Far above what a browser sends with a small POST.
constexpr size_t kMaxHead = 16 * 1024;
// How long a reply may take to leave, and the peer to close after it.
constexpr auto kWriteLimit = std::chrono::seconds(5);
constexpr auto kCloseLimit = std::chrono::seconds(1);

Response plain(int status, std::string body) {
  Response response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  response.body = std::move(body);
  return response;
}

// The bytes of one connection as they arrive, all before one deadline.
class Incoming {
 public:
  Incoming(int fd, Deadline deadline) : fd_(fd), deadline_(deadline) {}

  // The request head without its closing blank line; nullopt when it is
  // larger than kMaxHead (tooLarge set), or the connection ends or the time
  // runs out first. What came after the head is kept for body().
  std::optional<std::string> head(bool& tooLarge) {
    for (;;) {
      size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos && end <= kMaxHead) {
        std::string text = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        return text;
      }
      if (buffer_.size() > kMaxHead + 4) {
        tooLarge = true;
        return std::nullopt;
      }
      if (!receive()) return std::nullopt;
    }
  }

  // Exactly length bytes of body, or ErrBodyIncomplete.
  Result<std::string> body(size_t length) {
    while (buffer_.size() < length) {
      if (!receive()) return ErrBodyIncomplete;
    }
    return buffer_.substr(0, length);
  }

 private:
  bool receive() {
    char chunk[8192];
    ssize_t got = receiveBefore(fd_, chunk, sizeof chunk, deadline_);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }

  int fd_;
  Deadline deadline_;
  std::string buffer_;
};

std::optional<size_t> contentLength(const Request& request) {
  if (!request.hasHeader("Content-Length")) return size_t{0};
  std::string text = request.header("Content-Length");
  size_t length = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || err != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

Response answer(Incoming& incoming, const std::string& headText, const Endpoint& peer, int fd, const std::string& route,
                const Handler& handler) {
  std::optional<RequestHead> head = parseRequestHead(headText);
  if (!head) return plain(400, "400 bad request\n");
  Request request;
  request.method = head->method;
  request.path = head->path;
  request.headers = std::move(head->headers);
  request.peer = peer;
  request.local = localEndpoint(fd);
  if (request.path != route) return plain(404, "404 page not found\n");
  if (request.method != "POST") {
    request.readBody = [](size_t) { return Result<std::string>(std::string()); };
    return handler(request);
  }
  // Bodies come with their length; a chunked one is not taken.
  std::optional<size_t> length = contentLength(request);
  if (request.hasHeader("Transfer-Encoding") || !length) return plain(411, "411 length required\n");
  request.readBody = [&incoming, length = *length](size_t limit) -> Result<std::string> {
    if (length > limit) return ErrBodyTooLarge;
    return incoming.body(length);
  };
  return handler(request);
}

}  // namespace

std::string serializeResponse(const Response& response) {
  std::string wire = format("HTTP/1.1 %d %s\r\n", response.status, std::string(reasonPhrase(response.status)));
  for (const auto& [name, value] : response.headers) wire += name + ": " + value + "\r\n";
  if (response.status != 204) wire += format("Content-Length: %d\r\n", response.body.size());
  wire += "Connection: close\r\n\r\n";
  if (response.status != 204) wire += response.body;
  return wire;
}

void serveConnection(UniqueFd fd, const Endpoint& peer, const std::string& route, const Handler& handler) {
  Incoming incoming(fd.get(), std::chrono::steady_clock::now() + kReadLimit);
  bool tooLarge = false;
  std::optional<std::string> head = incoming.head(tooLarge);
  if (!head && !tooLarge) return;  // nothing to answer: closed, or out of time
  Response response = head ? answer(incoming, *head, peer, fd.get(), route, handler)
                           : plain(431, "431 request header fields too large\n");
  if (sendBefore(fd.get(), serializeResponse(response), std::chrono::steady_clock::now() + kWriteLimit)) {
    closeGracefully(fd.get(), std::chrono::steady_clock::now() + kCloseLimit);
  }
}

}  // namespace qh::loopback
