#pragma once
// An in-memory HTTPClient: a handler answers each request, and every
// request sent is kept for the test to look at.
//
//   FakeHTTP http([](const net::Request& r) { return reply(200, "{}"); });
//   http.requests(), http.count(), http.setHandler(...)
//   reply(status, body)   a response with no headers
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace qh::testing {

class FakeHTTP : public net::HTTPClient {
 public:
  using Handler = std::function<Result<net::Response>(const net::Request&)>;
  explicit FakeHTTP(Handler handler = {}) : handler_(std::move(handler)) {}

  Result<net::Response> send(const net::Request& request) override {
    Handler handler;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(request);
      handler = handler_;
    }
    if (!handler) return net::Response{200, {}, R"({"code":200,"msg":"ok","data":null})"};
    return handler(request);
  }

  void setHandler(Handler handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }
  std::vector<net::Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

 private:
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<net::Request> requests_;
};

inline net::Response reply(int status, std::string body) { return net::Response{status, {}, std::move(body)}; }

}  // namespace qh::testing
