#pragma once
// The fake static resource host (tests/fakes/resource_host.py) as a child
// process serving a folder, with its control endpoint: injected statuses
// and the request log.
//
//   FakeHost host(folder);             host.url("/static/...")
//   host.setStatus(path, 503, times)   answer path with a status
//   host.requests(), host.reset()      the request log
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/curl_client.h"
#include "support/child.h"
#include "support/fixtures.h"

namespace qh::testing {

class FakeHost {
 public:
  explicit FakeHost(const std::string& root)
      : child_({"python3", testsPath("fakes/resource_host.py"), "--root", root}) {
    const std::string& line = child_.firstLine();
    EXPECT_TRUE(line.starts_with("PORT ")) << line;
    port_ = line.size() > 5 ? std::stoi(line.substr(5)) : 0;
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Answers path with status for the next times requests (0: until cleared).
  void setStatus(const std::string& path, int status, int times = 0) {
    nlohmann::json rule{{"path", path}, {"status", status}};
    if (times > 0) rule["times"] = times;
    net::Request r;
    r.method = "POST";
    r.url = url("/__control/status");
    r.body = rule.dump();
    ASSERT_TRUE(client_->send(r).ok());
  }
  // The paths requested since the last reset, with "proxied " in front of
  // those that came as proxy requests.
  std::vector<std::string> requests() {
    net::Request r;
    r.url = url("/__control/log");
    Result<net::Response> res = client_->send(r);
    std::vector<std::string> out;
    for (const auto& entry : nlohmann::json::parse(res->body)) {
      out.push_back((entry["proxied"].get<bool>() ? "proxied " + entry["target"].get<std::string>() : "") +
                    (entry["proxied"].get<bool>() ? "" : entry["path"].get<std::string>()));
    }
    return out;
  }
  void reset() {
    net::Request r;
    r.method = "POST";
    r.url = url("/__control/reset");
    ASSERT_TRUE(client_->send(r).ok());
  }

 private:
  BackgroundChild child_;
  int port_ = 0;
  std::shared_ptr<net::HTTPClient> client_ = net::newCurlClient();
};

}  // namespace qh::testing
