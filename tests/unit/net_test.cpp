// The libcurl HTTP client against a small local server, and the
// proxy choice from the environment.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/whole_file.h"
#include "net/curl_client.h"
#include "net/proxy.h"

namespace qh::net {
namespace {

// A minimal HTTP/1.1 server on a loopback port: one thread per connection,
// one request per connection, routes by path.
class LocalServer {
 public:
  struct Reply {
    int status = 200;
    std::string headers;  // extra header lines, each ending in \r\n
    std::string body;
  };

  LocalServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~LocalServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    released_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void acceptLoop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string in;
    char buf[65536];
    size_t headerEnd;
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return (void)::close(fd);
      in.append(buf, static_cast<size_t>(n));
    }
    std::string head = in.substr(0, headerEnd);
    std::string body = in.substr(headerEnd + 4);
    size_t length = 0;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (size_t at = lower.find("\r\ncontent-length: "); at != std::string::npos) length = std::stoul(head.substr(at + 18));
    while (body.size() < length) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    std::string method = head.substr(0, head.find(' '));
    std::string target = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
    Reply reply = route(method, target.substr(0, target.find('?')), head, body);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Length: " +
                      std::to_string(reply.body.size()) + "\r\nConnection: close\r\n" + reply.headers + "\r\n" +
                      reply.body;
    for (size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fd, out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }

  static std::string header(const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
  }

  Reply route(const std::string& method, const std::string& path, const std::string& head, const std::string& body) {
    if (path == "/hello") return {200, "X-Reply: yes\r\n", "hello"};
    if (path == "/status/404") return {404, "", "missing"};
    if (path.starts_with("/redirect/")) {
      int left = std::stoi(path.substr(10));
      return {302, "Location: " + (left == 0 ? std::string("/hello") : "/redirect/" + std::to_string(left - 1)) + "\r\n",
              ""};
    }
    if (path == "/to-ftp") return {302, "Location: ftp://127.0.0.1/file\r\n", ""};
    if (path == "/slow") {
      std::unique_lock lock(mu_);
      released_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
      return {200, "", "late"};
    }
    if (path == "/echo") {
      return {200, "", method + "\n" + header(head, "Content-Type") + "\n" + header(head, "X-Token") + "\n" + body};
    }
    return {404, "", ""};
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;
};

class CurlClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new LocalServer(); }
  static void TearDownTestSuite() { delete server_; }
  static LocalServer* server_;
};
LocalServer* CurlClientTest::server_ = nullptr;

Request get(const std::string& url) {
  Request r;
  r.url = url;
  return r;
}

TEST_F(CurlClientTest, ReturnsStatusHeadersAndBody) {
  auto client = newCurlClient();
  Result<Response> ok = client->send(get(server_->url("/hello")));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello");
  EXPECT_EQ(ok->headers.get("x-reply"), "yes");

  Result<Response> missing = client->send(get(server_->url("/status/404")));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);

  std::string streamed;
  Request sink = get(server_->url("/hello"));
  sink.onBody = [&](std::string_view chunk) {
    streamed += chunk;
    return Error();
  };
  Result<Response> viaSink = client->send(sink);
  ASSERT_TRUE(viaSink.ok());
  EXPECT_EQ(streamed, "hello");
  EXPECT_EQ(viaSink->body, "");

  streamed.clear();
  sink.url = server_->url("/status/404");
  Result<Response> errorBody = client->send(sink);
  ASSERT_TRUE(errorBody.ok());
  EXPECT_EQ(streamed, "") << "only a successful body goes to the sink";
  EXPECT_EQ(errorBody->body, "missing");

  sink.url = server_->url("/hello?q=secret");
  sink.onBody = [](std::string_view) { return newError("disk full"); };
  Result<Response> sinkFailed = client->send(sink);
  ASSERT_FALSE(sinkFailed.ok());
  EXPECT_EQ(sinkFailed.error().message(), "Get \"" + server_->url("/hello") + "\": disk full");
}

TEST_F(CurlClientTest, SendsMethodsHeadersAndBodies) {
  auto client = newCurlClient();
  struct Case {
    std::string method;
    std::string body;
    bool streamed;
    std::string contentType;
    std::string want;
  } cases[] = {
      {"POST", "{\"a\":1}", false, "application/json", "POST\napplication/json\nt0k\n{\"a\":1}"},
      {"PUT", std::string(300000, 'z'), true, "", "PUT\n\nt0k\n" + std::string(300000, 'z')},
      {"DELETE", "", false, "", "DELETE\n\nt0k\n"},
      {"POST", "", false, "", "POST\n\nt0k\n"},
  };
  for (const Case& c : cases) {
    Request r = get(server_->url("/echo"));
    r.method = c.method;
    r.headers.set("X-Token", "t0k");
    if (!c.contentType.empty()) r.headers.set("Content-Type", c.contentType);
    if (c.streamed) {
      // The body is a section in the middle of a file.
      std::string path = testing::TempDir() + "/net_test_body";
      ASSERT_FALSE(writeFileAtomic(path, "head" + c.body + "tail", 0644));
      r.bodyFile = FileSection{path, 4, static_cast<int64_t>(c.body.size())};
    } else {
      r.body = c.body;
    }
    Result<Response> res = client->send(r);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->body, c.want) << c.method;
  }
}

TEST_F(CurlClientTest, FollowsAtMostTenRedirectsOverHttpOnly) {
  auto client = newCurlClient();
  Result<Response> ten = client->send(get(server_->url("/redirect/9")));
  ASSERT_TRUE(ten.ok()) << ten.error().message();
  EXPECT_EQ(ten->body, "hello");

  Result<Response> eleven = client->send(get(server_->url("/redirect/10?sig=secret")));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().message(), "Get \"" + server_->url("/redirect/0") + "\": stopped after 10 redirects");

  Result<Response> ftp = client->send(get(server_->url("/to-ftp")));
  ASSERT_FALSE(ftp.ok());
  EXPECT_NE(ftp.error().message().find("unsupported protocol"), std::string::npos) << ftp.error().message();

  Result<Response> direct = client->send(get("file:///etc/passwd"));
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().message(), "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\"");
}

TEST_F(CurlClientTest, TimeLimitAndCancellation) {
  auto limited = newCurlClient({std::chrono::milliseconds(300)});
  Result<Response> late = limited->send(get(server_->url("/slow?token=secret#frag")));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(),
            "Get \"" + server_->url("/slow") + "\": request timed out after 300ms (client time limit)");

  auto [ctx, cancel] = withCancel(Context::background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel();
  });
  Request r = get(server_->url("/slow"));
  r.context = ctx;
  Result<Response> canceled = newCurlClient()->send(r);
  canceller.join();
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(canceled.error().sameAs(ErrCanceled)) << canceled.error().message();

  Result<Response> already = newCurlClient()->send(r);
  EXPECT_TRUE(already.error().sameAs(ErrCanceled));

  Result<Response> refused = newCurlClient()->send(get("http://user:pw@127.0.0.1:1/x?key=secret"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos) << refused.error().message();
  EXPECT_EQ(refused.error().message().find("pw"), std::string::npos) << refused.error().message();
}

TEST(ProxyTest, ChoiceFromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    std::string want;
  } cases[] = {
      {{{"HTTPS_PROXY", "proxy:3128"}}, "https://api.example.com/x", "http://proxy:3128"},
      {{{"https_proxy", "http://low:1"}}, "https://api.example.com/x", "http://low:1"},
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}}, "https://a.example/", "http://up:1"},
      {{{"HTTP_PROXY", "http://up:1"}}, "http://a.example/", "http://up:1"},
      {{{"HTTP_PROXY", "http://up:1"}}, "https://a.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://localhost:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://127.0.0.2/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://[::1]:9/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "example.com"}}, "https://api.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "https://example.com/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}}, "https://a.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.org, example.com:8443"}}, "https://example.com/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8443"}}, "https://example.com:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://anything.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "notexample.com"}}, "https://example.com/", "http://p:1"},
  };
  for (const Case& c : cases) {
    auto env = [&](const std::string& name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(proxyFromEnvironment(c.url, env), c.want) << c.url;
  }
}

TEST(RedactURLTest, DropsCredentialsQueryAndFragment) {
  EXPECT_EQ(redactURL("https://u:p@host:1/a/b?x=1#f"), "https://host:1/a/b");
  EXPECT_EQ(redactURL("https://host/a@b?x"), "https://host/a@b");
}

}  // namespace
}  // namespace qh::net
