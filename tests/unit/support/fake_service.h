#pragma once
// The fake hosted service (tests/fakes/service.py) as a child process, for
// tests that need a real peer: started on a free port, seeded and inspected
// through its control endpoint, stopped when the object goes away.
//
//   FakeService fake;          fake.running(), fake.url()
//   fake.control(name, body)   a control call (see the top of service.py)
//   fake.requests(method, path), addUser, addSession, addApp, addFault
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json.h"
#include "net/curl_client.h"
#include "support/child.h"
#include "support/fixtures.h"

namespace qh::testing {

class FakeService {
 public:
  explicit FakeService(const std::string& offset = "+08:00")
      : process_({"python3", testsPath("fakes/service.py"), "--offset", offset}) {
    if (process_.firstLine().starts_with("PORT ")) port_ = std::stoi(process_.firstLine().substr(5));
  }
  ~FakeService() {
    if (port_ > 0) (void)http_->send(controlRequest("POST", "shutdown", "{}"));
  }
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  bool running() const { return port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // A control call (see the top of service.py); the reply parsed.
  nlohmann::json control(const std::string& name, const nlohmann::json& body = nlohmann::json::object(),
                         const std::string& method = "POST") {
    Result<net::Response> response = http_->send(controlRequest(method, name, body.dump()));
    EXPECT_TRUE(response.ok()) << response.error().message();
    if (!response.ok()) return nullptr;
    EXPECT_EQ(response->status, 200) << name << ": " << response->body;
    Result<nlohmann::json> parsed = json::parse(response->body);
    return parsed.ok() ? *parsed : nlohmann::json();
  }

  // The logged requests, optionally only those of one method and path.
  std::vector<nlohmann::json> requests(const std::string& method = "", const std::string& path = "") {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& entry : control("log", nullptr, "GET")) {
      if ((method.empty() || entry["method"] == method) && (path.empty() || entry["path"] == path)) {
        out.push_back(entry);
      }
    }
    return out;
  }

  nlohmann::json addUser(const std::string& username) { return control("users", {{"username", username}}); }
  nlohmann::json addSession() { return control("anonymous"); }
  nlohmann::json addApp(const std::string& owner, const std::string& name) {
    return control("apps", {{"owner", owner}, {"name", name}});
  }
  void addFault(const nlohmann::json& rule) { control("faults", rule); }

 private:
  net::Request controlRequest(const std::string& method, const std::string& name, std::string body) const {
    net::Request request;
    request.method = method;
    request.url = url() + "/__control/" + name;
    if (method != "GET") request.body = std::move(body);
    return request;
  }

  BackgroundChild process_;
  int port_ = 0;
  std::shared_ptr<net::HTTPClient> http_ = net::newCurlClient();
};

}  // namespace qh::testing
