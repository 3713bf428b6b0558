#pragma once
// A minimal HTTP server on the sockets of a Listener, with one route. Each
// socket is served by a background task, each connection by a task of its
// own; a connection carries one request. Requests for any other path get a
// plain "404 page not found".

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "loopback/listener.h"
#include "loopback/peer_owner.h"

namespace qh::loopback {

// readBody's failures: more bytes than its limit were sent, or the body
// ended early (the connection closed, or nothing came within the read limit).
extern const Error ErrBodyTooLarge;
extern const Error ErrBodyIncomplete;

// How long the server waits for each piece of a request to arrive.
inline constexpr std::chrono::seconds kReadLimit{5};

struct Request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  Endpoint peer;   // the connecting socket
  Endpoint local;  // our end of the connection
  // Reads the whole body, of at most limit bytes. Only a POST has one; the
  // body is not read unless this is called.
  std::function<Result<std::string>(size_t limit)> readBody;

  bool hasHeader(const std::string& name) const;
  // The first value of the header (name in any case), or "".
  std::string header(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using Handler = std::function<Response(const Request&)>;

class Server {
 public:
  // Serves route with handler; onServeError hears of a socket whose serving
  // ended other than by shutdown. The handler runs on the connection tasks.
  static std::unique_ptr<Server> start(Listener listener, std::string route, Handler handler,
                                       std::function<void(Error)> onServeError);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops accepting, closes the sockets and waits at most limit for the
  // requests in progress; those still running then finish on their own.
  void shutdown(std::chrono::milliseconds limit);

  struct Served;

 private:
  Server() = default;
  std::vector<std::shared_ptr<Served>> served_;
  bool stopped_ = false;
};

}  // namespace qh::loopback
