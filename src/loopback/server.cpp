#include "loopback/server.h"

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/strings.h"

namespace qh::loopback {
namespace {

// httplib's server on a socket that we bound ourselves, so the port is
// never let go between choosing it and serving it.
class AdoptingServer : public httplib::Server {
 public:
  void adopt(int fd) { svr_sock_ = fd; }
};

Request toRequest(const httplib::Request& from, std::function<Result<std::string>(size_t)> readBody) {
  Request request;
  request.method = from.method;
  request.path = from.path;
  for (const auto& [name, value] : from.headers) request.headers.emplace_back(name, value);
  request.peer = {from.remote_addr, from.remote_port};
  request.local = {from.local_addr, from.local_port};
  request.readBody = std::move(readBody);
  return request;
}

Result<std::string> noBody(size_t) { return std::string(); }

Result<std::string> readContent(const httplib::ContentReader& content, size_t limit) {
  std::string body;
  bool tooLarge = false;
  bool complete = content([&](const char* data, size_t length) {
    if (length > limit - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (tooLarge) return ErrBodyTooLarge;
  if (!complete) return ErrBodyIncomplete;
  return body;
}

void reply(httplib::Response& to, const Response& from) {
  to.status = from.status;
  for (const auto& [name, value] : from.headers) to.set_header(name, value);
  to.body = from.body;
}

void notFound(httplib::Response& to) {
  to.status = 404;
  to.set_header("Content-Type", "text/plain; charset=utf-8");
  to.set_header("X-Content-Type-Options", "nosniff");
  to.body = "404 page not found\n";
}

}  // namespace

const Error ErrBodyTooLarge = newError("request body too large");
const Error ErrBodyIncomplete = newError("request body incomplete");

bool Request::hasHeader(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return true;
  }
  return false;
}

std::string Request::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (equalFold(key, name)) return value;
  }
  return "";
}

struct Server::Served {
  AdoptingServer http;
  std::mutex mu;
  std::condition_variable changed;
  bool stopping = false;
  bool done = false;
  std::thread thread;  // joined or detached by shutdown
};

std::unique_ptr<Server> Server::start(Listener listener, std::string route, Handler handler,
                                      std::function<void(Error)> onServeError) {
  std::unique_ptr<Server> server(new Server());
  for (UniqueFd& socket : listener.takeSockets()) {
    auto served = std::make_shared<Served>();
    httplib::Server& http = served->http;
    // One request per connection: nothing idles on a kept-alive connection
    // when the server shuts down.
    http.set_keep_alive_max_count(1);
    http.set_read_timeout(kReadLimit.count(), 0);
    http.set_pre_routing_handler([route, handler](const httplib::Request& req, httplib::Response& res) {
      if (req.path != route) {
        notFound(res);
      } else if (req.method != "POST") {
        reply(res, handler(toRequest(req, noBody)));
      } else {
        return httplib::Server::HandlerResponse::Unhandled;  // to the body reader below
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    httplib::Server::HandlerWithContentReader post = [handler](const httplib::Request& req, httplib::Response& res,
                                                               const httplib::ContentReader& content) {
      auto readBody = [&content](size_t limit) { return readContent(content, limit); };
      reply(res, handler(toRequest(req, readBody)));
    };
    http.Post(route, post);
    served->http.adopt(socket.release());

    served->thread = std::thread([served, onServeError] {
      bool clean = served->http.listen_after_bind();
      std::lock_guard lock(served->mu);
      if (!clean && !served->stopping && onServeError) onServeError(newError("accepting connections failed"));
      served->done = true;
      served->changed.notify_all();
    });
    // stop() only reaches a server that has begun to run.
    while (!served->http.is_running()) {
      std::unique_lock lock(served->mu);
      if (served->changed.wait_for(lock, std::chrono::milliseconds(1), [&] { return served->done; })) break;
    }
    server->served_.push_back(std::move(served));
  }
  return server;
}

Server::~Server() { shutdown(std::chrono::seconds(1)); }

void Server::shutdown(std::chrono::milliseconds limit) {
  if (stopped_) return;
  stopped_ = true;
  for (auto& served : served_) {
    {
      std::lock_guard lock(served->mu);
      served->stopping = true;
    }
    served->http.stop();
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& served : served_) {
    std::unique_lock lock(served->mu);
    bool done = served->changed.wait_until(lock, deadline, [&] { return served->done; });
    lock.unlock();
    // A detached task keeps its Served alive until it ends.
    if (done) {
      served->thread.join();
    } else {
      served->thread.detach();
    }
  }
}

}  // namespace qh::loopback
