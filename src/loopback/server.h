#pragma once
// A minimal HTTP/1.1 server on the sockets of a Listener, with one route.
// Each connection is first put to an admission check, right at accept and
// before anything of its request is read: a refused one gets the refusal
// and is closed without tying up anything but a moment of the accepting
// task. An admitted connection is served by a task of its own and carries
// one request, which must arrive whole within kReadLimit. Requests for any
// other path get a plain "404 page not found".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "loopback/listener.h"
#include "loopback/peer_owner.h"

namespace qh::loopback {

// readBody's failures: more bytes than its limit were sent, or the body
// ended early (the connection closed, or the request's time ran out).
extern const Error ErrBodyTooLarge;
extern const Error ErrBodyIncomplete;

// How long a connection has for its whole request, head and body.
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
// Decides on a connection just accepted: nullopt serves it, a response
// refuses it. It runs on the accepting task, one connection at a time.
using Admission = std::function<std::optional<Response>(const Endpoint& peer, const Endpoint& local)>;

class Server {
 public:
  // Serves route with handler; onServeError hears of accepting that ended
  // other than by shutdown. The handler runs on the connection tasks.
  static std::unique_ptr<Server> start(Listener listener, std::string route, Handler handler, Admission admit,
                                       std::function<void(Error)> onServeError);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops accepting, closes the sockets and waits at most limit for the
  // requests in progress; those still running then finish on their own.
  // Once it returns, neither admit nor onServeError is called again.
  void shutdown(std::chrono::milliseconds limit);

  struct Shared;

 private:
  Server() = default;
  std::shared_ptr<Shared> shared_;
  std::thread acceptor_;
  bool stopped_ = false;
};

}  // namespace qh::loopback
