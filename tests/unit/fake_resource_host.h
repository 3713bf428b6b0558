#pragma once
// The fake static resource host (tests/fakes/resource_host.py) as a child
// process serving a folder, with its control endpoint: injected statuses
// and the request log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/curl_client.h"

namespace qh::testing {

class FakeHost {
 public:
  explicit FakeHost(const std::string& root) {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::string script = std::string(std::getenv("QH_TEST_FIXTURES")) + "/../fakes/resource_host.py";
      ::execlp("python3", "python3", script.c_str(), "--root", root.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    EXPECT_TRUE(line.starts_with("PORT ")) << line;
    port_ = line.size() > 5 ? std::stoi(line.substr(5)) : 0;
  }
  ~FakeHost() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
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
  pid_t pid_ = -1;
  int port_ = 0;
  std::shared_ptr<net::HTTPClient> client_ = net::newCurlClient();
};

}  // namespace qh::testing
