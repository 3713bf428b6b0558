// The libcurl HTTP client against a small local server, and the
// proxy choice from the environment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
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
#include "support/wait_until.h"

namespace qh::net {
namespace {

// A minimal HTTP/1.1 server on a loopback port: one thread per connection,
// one request per connection, routes by path.
class LocalServer {
 public:
  // route() fills this by position as {status, headers, body}. The headers text is pasted straight
  // into the response, so a line without its own \r\n would run into the blank line that ends the
  // head.
  struct Reply {
    int status = 200;
    std::string headers;  // extra header lines, each ending in \r\n
    std::string body;
  };

  // The address is zeroed, so the port asked for is 0 and the kernel picks a free one;
  // getsockname() then reports which. This lets several test processes run at once without
  // agreeing on a port.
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
    // Started last, because the accept thread uses listener_ as soon as it runs. The mutex and the
    // worker list are members with initializers, so they exist before this body begins.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters: set the flag, wake the /slow handlers, shut the listener down so that the
  // blocked accept() returns, join the acceptor, then join the workers. Only the acceptor adds to
  // workers_, so once it is joined the list can be walked without the lock.
  ~LocalServer() {
    {
      // The inner scope gives the lock back before the joins. A /slow handler has to take mu_
      // again to leave its wait, so joining while holding it would deadlock.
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
  // Requests to /slow that arrived so far.
  int slowArrivals() {
    // The counter is raised on worker threads while a test thread reads it here, hence the lock.
    std::lock_guard lock(mu_);
    return slowArrivals_;
  }

 private:
  // Runs on acceptor_ until accept() fails, which is how the destructor ends it. Finished workers
  // stay in the list until then; nothing is joined earlier.
  void acceptLoop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // Handles one connection from start to end: read up to the blank line, read the rest of the body
  // by its Content-Length, let route() choose the reply, write it and close.
  void serve(int fd) {
    std::string in;
    char buf[65536];
    size_t headerEnd;
    // A read can end anywhere, even inside the separator, so the whole text gathered so far is
    // searched again after each one.
    while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      // The peer closed or failed before its head was complete, so there is nothing to answer.
      if (n <= 0) return (void)::close(fd);
      in.append(buf, static_cast<size_t>(n));
    }
    std::string head = in.substr(0, headerEnd);
    // The read that brought the end of the head may have brought part of the body as well, so the
    // body starts with whatever follows the four separator bytes.
    std::string body = in.substr(headerEnd + 4);
    size_t length = 0;
    // Header names may come in any case. Lowering keeps every offset the same, so a position found
    // in this copy is valid in head.
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // 18 is the length of the searched text: 2 for \r\n, 14 for the name and 2 for the colon and
    // space. std::stoul stops at the \r after the digits. Without the header, length stays 0 and
    // no more body is read.
    if (size_t at = lower.find("\r\ncontent-length: "); at != std::string::npos)
      length = std::stoul(head.substr(at + 18));
    while (body.size() < length) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    std::string method = head.substr(0, head.find(' '));
    // The text between the first and second space. For "GET /hello HTTP/1.1" the method has 3
    // characters, the second space is at 10, and 10 - 3 - 1 = 6 characters from position 4 give
    // "/hello".
    std::string target = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
    // A proxy's request names the whole URL; route it by its path.
    std::string path = target.substr(0, target.find('?'));
    if (path.starts_with("http://")) path = path.substr(path.find('/', 7));
    std::string query = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    Reply reply = route(method, path, query, head, body);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) +
                      " X\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n" +
                      reply.headers + "\r\n" + reply.body;
    // write() may take only part of a large reply, so done advances by what was taken and the loop
    // sends the rest.
    for (size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fd, out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }

  // Finds a header by its exact spelling, case included, and returns "" when it is absent. The
  // leading \r\n ties the match to the start of a line.
  static std::string header(const std::string& head, const std::string& name) {
    size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // The 4 covers the \r\n before the name and the colon and space after it.
    size_t start = at + name.size() + 4;
    // The last header has no \r\n after it, because head was cut there. find() then gives npos,
    // the count becomes huge, and substr() limits it to the end of the text.
    return head.substr(start, head.find("\r\n", start) - start);
  }

  // Undoes escaped(): "%2F" becomes "/". A percent sign with fewer than two characters after it is
  // copied as it is, and a plus sign stays a plus sign.
  static std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  // The first matching path wins, and an unknown one gets an empty 404. It runs on many worker
  // threads at once; only /slow touches shared state, and it takes the lock itself.
  Reply route(const std::string& method, const std::string& path, const std::string& query, const std::string& head,
              const std::string& body) {
    if (path == "/hello") return {200, "X-Reply: yes\r\n", "hello"};
    // The request as received: request line, header lines, blank line, body.
    if (path.starts_with("/inspect")) return {200, "", head + "\r\n\r\n" + body};
    // /hop/<status>?to=<escaped address>: a redirect there.
    if (path.starts_with("/hop/"))
      return {std::stoi(path.substr(5)), "Location: " + unescape(query.substr(3)) + "\r\n", ""};
    // Well above the 64 KiB that the client keeps of an unsuccessful body, so the cut is visible.
    if (path == "/big-error") return {500, "", std::string(200000, 'e')};
    if (path == "/big") return {200, "", std::string(200000, 'b')};
    // /sized/<bytes>: a successful body of that many bytes.
    if (path.starts_with("/sized/")) return {200, "", std::string(std::stoul(path.substr(7)), 's')};
    if (path == "/status/404") return {404, "", "missing"};
    // /redirect/<n> takes n + 1 redirects to reach /hello: /redirect/0 still answers with one, to
    // /hello itself.
    if (path.starts_with("/redirect/")) {
      int left = std::stoi(path.substr(10));
      return {302,
              "Location: " + (left == 0 ? std::string("/hello") : "/redirect/" + std::to_string(left - 1)) + "\r\n",
              ""};
    }
    if (path == "/to-ftp") return {302, "Location: ftp://127.0.0.1/file\r\n", ""};
    if (path == "/slow") {
      // The wait releases mu_ while it sleeps, so new connections and slowArrivals() are not held
      // up by a pending /slow request.
      std::unique_lock lock(mu_);
      // Counted before the wait, so a test that sees the count rise knows that the server is
      // holding its request.
      ++slowArrivals_;
      // Ends after 20 seconds or as soon as the destructor sets stopping_. The predicate keeps a
      // spurious wake-up from releasing the reply early.
      released_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
      return {200, "", "late"};
    }
    // Method, Content-Type, X-Token and body, one after the other. A missing header leaves an
    // empty line, so the expected texts keep their shape.
    if (path == "/echo") {
      return {200, "", method + "\n" + header(head, "Content-Type") + "\n" + header(head, "X-Token") + "\n" + body};
    }
    return {404, "", ""};
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  // Guards workers_ while the acceptor runs, and stopping_ and slowArrivals_ throughout.
  std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;
  int slowArrivals_ = 0;
};

// One server serves the whole suite, so its port stays the same and its /slow count carries over
// from test to test. Tests must compare that count with an earlier reading, not with zero.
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

  // An HTTP error status is still a successful send(); only a failure to get a response at all
  // makes the result an error.
  Result<Response> missing = client->send(get(server_->url("/status/404")));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);

  std::string streamed;
  Request sink = get(server_->url("/hello"));
  // Returning an empty Error tells the client to go on.
  sink.onBody = [&](std::string_view chunk) {
    streamed += chunk;
    return Error();
  };
  Result<Response> viaSink = client->send(sink);
  ASSERT_TRUE(viaSink.ok());
  EXPECT_EQ(streamed, "hello");
  // What went to the sink is not kept a second time in the response.
  EXPECT_EQ(viaSink->body, "");

  streamed.clear();
  sink.url = server_->url("/status/404");
  Result<Response> errorBody = client->send(sink);
  ASSERT_TRUE(errorBody.ok());
  EXPECT_EQ(streamed, "") << "only a successful body goes to the sink";
  EXPECT_EQ(errorBody->body, "missing");

  // An error from the sink fails the whole send(), and its text ends the message. The URL in the
  // message has lost its query, so "secret" does not show.
  sink.url = server_->url("/hello?q=secret");
  sink.onBody = [](std::string_view) { return newError("disk full"); };
  Result<Response> sinkFailed = client->send(sink);
  ASSERT_FALSE(sinkFailed.ok());
  EXPECT_EQ(sinkFailed.error().message(), "Get \"" + server_->url("/hello") + "\": disk full");
}

TEST_F(CurlClientTest, SendsMethodsHeadersAndBodies) {
  auto client = newCurlClient();
  // want is what /echo returns: method, Content-Type, X-Token and body. An empty contentType means
  // that the header is not set, and its line must come back empty, so the client may not add one
  // of its own.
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
      std::string path = ::testing::TempDir() + "/net_test_body";
      ASSERT_FALSE(writeFileAtomic(path, "head" + c.body + "tail", 0644));
      // Offset 4 skips "head", and the length stops before "tail". If either were wrong, some of
      // those letters would turn up in the echo.
      r.bodyFile = FileSection{path, 4, static_cast<int64_t>(c.body.size())};
    } else {
      r.body = c.body;
    }
    int64_t counted = 0;
    // Set for every case, although only a body from a file should call it. The bytes must add up
    // to the section's size, and to 0 for a body held in memory.
    r.onBodyFileRead = [&counted](int64_t, std::string_view bytes) { counted += static_cast<int64_t>(bytes.size()); };
    Result<Response> res = client->send(r);
    ASSERT_TRUE(res.ok()) << res.error().message();
    EXPECT_EQ(res->body, c.want) << c.method;
    EXPECT_EQ(counted, c.streamed ? static_cast<int64_t>(c.body.size()) : 0) << c.method;
  }
}

TEST_F(CurlClientTest, FollowsAtMostTenRedirectsOverHttpOnly) {
  auto client = newCurlClient();
  // From 9 down to 0 takes nine redirects and the step to /hello is the tenth, which is still
  // allowed.
  Result<Response> ten = client->send(get(server_->url("/redirect/9")));
  ASSERT_TRUE(ten.ok()) << ten.error().message();
  EXPECT_EQ(ten->body, "hello");

  // The tenth redirect leads to /redirect/0, whose own redirect would be the eleventh. The error
  // therefore names /redirect/0, the last address requested, rather than the first.
  Result<Response> eleven = client->send(get(server_->url("/redirect/10?sig=secret")));
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().message(), "Get \"" + server_->url("/redirect/0") + "\": stopped after 10 redirects");

  Result<Response> ftp = client->send(get(server_->url("/to-ftp")));
  ASSERT_FALSE(ftp.ok());
  EXPECT_NE(ftp.error().message().find("unsupported protocol"), std::string::npos) << ftp.error().message();

  // The scheme of the very first URL is checked too, not only that of a redirect target.
  Result<Response> direct = client->send(get("file:///etc/passwd"));
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().message(), "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\"");
}

TEST_F(CurlClientTest, TimeLimitAndCancellation) {
  // 300 ms is far below the 20 seconds that /slow holds a request, so the limit is what ends it.
  auto limited = newCurlClient({std::chrono::milliseconds(300)});
  Result<Response> late = limited->send(get(server_->url("/slow?token=secret#frag")));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(),
            "Get \"" + server_->url("/slow") + "\": request timed out after 300ms (client time limit)");

  // The request's own limit is a time-out too, not a cancellation.
  Request ownLimit = get(server_->url("/slow"));
  ownLimit.timeout = std::chrono::milliseconds(250);
  Result<Response> lateToo = newCurlClient()->send(ownLimit);
  ASSERT_FALSE(lateToo.ok());
  EXPECT_EQ(lateToo.error().message(),
            "Get \"" + server_->url("/slow") + "\": request timed out after 250ms (client time limit)");

  // Cancelled once the server holds the request: the wait ends with the
  // cancellation, long before the server would answer.
  auto [ctx, cancel] = withCancel(Context::background());
  // Read before the request is sent, since earlier /slow requests have already been counted.
  const int arrived = server_->slowArrivals();
  // The init-capture gives the thread its own copy of the structured binding. server_ is static
  // and needs no capture.
  std::thread canceller([cancel = cancel, arrived] {
    qh::testing::waitUntil([&] { return server_->slowArrivals() > arrived; });
    cancel();
  });
  Request r = get(server_->url("/slow"));
  r.context = ctx;
  Result<Response> canceled = newCurlClient()->send(r);
  // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
  // that is still joinable would end the process.
  canceller.join();
  ASSERT_FALSE(canceled.ok());
  EXPECT_TRUE(canceled.error().sameAs(ErrCanceled)) << canceled.error().message();

  // The request still carries the cancelled context, so sending it again must fail in the same
  // way.
  Result<Response> already = newCurlClient()->send(r);
  EXPECT_TRUE(already.error().sameAs(ErrCanceled));

  // Port 1 on loopback is expected to refuse the connection. Whatever the message says, it may
  // contain neither the password nor the query.
  Result<Response> refused = newCurlClient()->send(get("http://user:pw@127.0.0.1:1/x?key=secret"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos) << refused.error().message();
  EXPECT_EQ(refused.error().message().find("pw"), std::string::npos) << refused.error().message();
}

TEST_F(CurlClientTest, AStalledTransferFailsNamingTheHost) {
  // The address without its scheme, as host:port, which is how the stall message names the server.
  std::string host = server_->url("").substr(std::string("http://").size());
  // Without a time limit and with one longer than the stall limit alike.
  for (auto timeout : {std::chrono::milliseconds(0), std::chrono::milliseconds(60'000)}) {
    // /slow sends nothing for up to 20 seconds, so the 1 second stall limit is reached first in
    // both rounds, long before the 60 second time limit of the second.
    auto client = newCurlClient({.timeout = timeout, .stallLimit = std::chrono::seconds(1)});
    Result<Response> stalled = client->send(get(server_->url("/slow?token=secret")));
    ASSERT_FALSE(stalled.ok());
    EXPECT_EQ(stalled.error().message(), "Get \"" + server_->url("/slow") +
                                             "\": transfer stalled: fewer than 4 bytes a second to or from " + host +
                                             " for 1s");
  }
}

// Escapes just colon and slash, which is enough for the redirect targets used here; the server's
// unescape() turns them back.
std::string escaped(const std::string& url) {
  std::string out;
  for (char c : url) out += c == ':' ? std::string("%3A") : c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

// The request line, the header lines and the body that /inspect echoed.
struct Seen {
  std::string requestLine;
  // Includes the request line but not the blank line that ends the head.
  std::string head;
  std::string body;
  // Matches from the start of a line but not to its end, so a longer value with the same beginning
  // would match too.
  bool hasHeader(const std::string& line) const { return head.find("\r\n" + line) != std::string::npos; }
};

// Splits an /inspect reply at its first blank line. ASSERT macros work only in functions returning
// void, so a failed response is recorded with EXPECT and an empty Seen goes back, whose
// comparisons then fail in the caller.
Seen inspect(const Result<Response>& response) {
  EXPECT_TRUE(response.ok()) << response.error().message();
  if (!response.ok()) return {};
  const std::string& text = response->body;
  size_t end = text.find("\r\n\r\n");
  return {text.substr(0, text.find("\r\n")), text.substr(0, end), text.substr(end + 4)};
}

TEST_F(CurlClientTest, RedirectsTurnIntoGetOrRepeatTheBody) {
  std::string path = ::testing::TempDir() + "/net_test_redirect_body";
  ASSERT_FALSE(writeFileAtomic(path, "..file body..", 0644));
  // A 303 turns both methods into GET, while 301 and 302 do so for POST only: PUT with 301 keeps
  // its method and body. 307 and 308 keep both in every row, and for a body from a file this means
  // reading the section a second time.
  struct Case {
    std::string method;
    int status;
    bool fromFile;
    std::string wantMethod;
    std::string wantBody;
  } cases[] = {
      {"POST", 303, false, "GET", ""},         {"PUT", 303, false, "GET", ""},
      {"POST", 302, false, "GET", ""},         {"POST", 301, false, "GET", ""},
      {"PUT", 301, false, "PUT", "{\"k\":1}"}, {"POST", 307, false, "POST", "{\"k\":1}"},
      {"PUT", 308, true, "PUT", "file body"},  {"POST", 307, true, "POST", "file body"},
  };
  auto client = newCurlClient();
  for (const Case& c : cases) {
    Request r = get(server_->url("/hop/" + std::to_string(c.status) + "?to=" + escaped(server_->url("/inspect"))));
    r.method = c.method;
    r.headers.set("Content-Type", "application/json");
    // "..file body.." with offset 2 and length 9 gives exactly "file body"; stray dots in the
    // result would mean a wrong start or end on the repeat.
    if (c.fromFile)
      r.bodyFile = FileSection{path, 2, 9};
    else
      r.body = "{\"k\":1}";
    Seen seen = inspect(client->send(r));
    EXPECT_EQ(seen.requestLine, c.wantMethod + " /inspect HTTP/1.1") << c.method << " " << c.status;
    EXPECT_EQ(seen.body, c.wantBody) << c.method << " " << c.status;
    // Content-Type describes the body, so it must disappear along with it.
    EXPECT_EQ(seen.hasHeader("Content-Type: application/json"), !c.wantBody.empty()) << c.method << " " << c.status;
  }

  Request notFollowed = get(server_->url("/hop/307?to=" + escaped(server_->url("/inspect"))));
  // The redirect itself is then the response, with its status and Location for the caller to use.
  notFollowed.followRedirects = false;
  Result<Response> hop = client->send(notFollowed);
  ASSERT_TRUE(hop.ok()) << hop.error().message();
  EXPECT_EQ(hop->status, 307);
  EXPECT_EQ(hop->headers.get("Location"), server_->url("/inspect"));

  // For a refused target the message names the address that redirected, without its query, and
  // only the scheme of the target.
  Result<Response> toFile = client->send(get(server_->url("/hop/302?to=" + escaped("file:///etc/passwd"))));
  ASSERT_FALSE(toFile.ok());
  EXPECT_EQ(toFile.error().message(),
            "Get \"" + server_->url("/hop/302") + "\": redirected to an unsupported protocol scheme \"file\"");
}

TEST_F(CurlClientTest, CredentialsStayWithTheirOrigin) {
  auto client = newCurlClient();
  std::string port = server_->url("").substr(std::string("http://127.0.0.1:").size());
  struct Case {
    std::string target;
    bool keepsCredentials;
  } cases[] = {
      {server_->url("/inspect"), true},
      {"/inspect", true},
      {"http://localhost:" + port + "/inspect", false},
  };
  for (const Case& c : cases) {
    Request r = get(server_->url("/hop/302?to=" + escaped(c.target)));
    r.headers.set("Authorization", "Bearer user-token");
    r.headers.set("X-Anonymous-Token", "anon");
    r.headers.set("X-Anonymous-Session-Token", "anon");
    // An ordinary header that must survive every redirect. It shows that the others are dropped
    // for what they carry and not because all headers are lost.
    r.headers.set("X-Trace", "kept");
    Seen seen = inspect(client->send(r));
    EXPECT_EQ(seen.hasHeader("Authorization: Bearer user-token"), c.keepsCredentials) << c.target;
    EXPECT_EQ(seen.hasHeader("X-Anonymous-Token: anon"), c.keepsCredentials) << c.target;
    EXPECT_EQ(seen.hasHeader("X-Anonymous-Session-Token: anon"), c.keepsCredentials) << c.target;
    EXPECT_TRUE(seen.hasHeader("X-Trace: kept")) << c.target;
  }
}

TEST_F(CurlClientTest, ARepeatedRequestWithCredentialsStaysWithItsOrigin) {
  auto client = newCurlClient();
  std::string port = server_->url("").substr(std::string("http://127.0.0.1:").size());
  std::string elsewhere = "http://localhost:" + port + "/inspect";
  // Where a case puts its credentials: nowhere, in a header, or in the body.
  enum Credentials { kNone, kHeader, kBody };
  struct Case {
    int status;
    std::string target;
    Credentials credentials;
    std::string want;  // the body seen, or the error
  } cases[] = {
      {307, elsewhere, kBody, "redirect to localhost:" + port + " not followed: the request carries credentials"},
      {308, elsewhere, kHeader, "redirect to localhost:" + port + " not followed: the request carries credentials"},
      {307, server_->url("/inspect"), kBody, "{\"refresh_token\":\"rt\"}"},
      {307, elsewhere, kNone, "{\"refresh_token\":\"rt\"}"},
      // These continue as a GET without body.
      {302, elsewhere, kBody, ""},
      {303, elsewhere, kHeader, ""},
  };
  for (const Case& c : cases) {
    std::string from = server_->url("/hop/" + std::to_string(c.status));
    Request r = get(from + "?to=" + escaped(c.target));
    r.method = "POST";
    r.body = "{\"refresh_token\":\"rt\"}";
    // The body text is the same in every case, and only this flag marks it as carrying
    // credentials. That is why the kNone row may repeat it to the other host.
    r.credentialsInBody = c.credentials == kBody;
    if (c.credentials == kHeader) r.headers.set("X-Anonymous-Token", "anon");
    Result<Response> sent = client->send(r);
    // Expected errors are told apart from expected bodies by this prefix; the bodies in the table
    // are either empty or start with a brace.
    if (c.want.starts_with("redirect")) {
      ASSERT_FALSE(sent.ok()) << c.status << " " << c.target;
      EXPECT_EQ(sent.error().message(), "Post \"" + from + "\": " + c.want);
    } else {
      EXPECT_EQ(inspect(sent).body, c.want) << c.status << " " << c.target;
    }
  }
}

TEST_F(CurlClientTest, SendsThePathAsWrittenWithoutExpect) {
  auto client = newCurlClient();
  // Dot segments and percent escapes must arrive unchanged. The server matches /inspect by prefix,
  // so the odd path still reaches the echo.
  Seen plain = inspect(client->send(get(server_->url("/inspect/a/../b/./%2F%2e"))));
  EXPECT_EQ(plain.requestLine, "GET /inspect/a/../b/./%2F%2e HTTP/1.1");

  Request large = get(server_->url("/inspect"));
  large.method = "POST";
  // 2 << 20 is 2 MiB, a size at which libcurl would by default ask with an Expect header and wait
  // for a go-ahead that this server never sends.
  large.body = std::string(2 << 20, 'x');
  Seen posted = inspect(client->send(large));
  EXPECT_EQ(posted.body.size(), large.body.size());
  EXPECT_EQ(posted.head.find("\r\nExpect:"), std::string::npos) << posted.head;
}

TEST_F(CurlClientTest, ReadsAtMost64KiBOfAnUnsuccessfulBody) {
  auto client = newCurlClient();
  Result<Response> failed = client->send(get(server_->url("/big-error")));
  // Cutting an error body short is not a failure: the status and the first part of the text still
  // reach the caller.
  ASSERT_TRUE(failed.ok()) << failed.error().message();
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, std::string(kMaxErrorBodyBytes, 'e'));

  // The same 200000 bytes with status 200 arrive whole, so the smaller limit depends on the
  // status.
  Result<Response> fine = client->send(get(server_->url("/big")));
  ASSERT_TRUE(fine.ok()) << fine.error().message();
  EXPECT_EQ(fine->body.size(), 200000u);
}

TEST_F(CurlClientTest, KeepsAtMost16MiBOfASuccessfulBody) {
  auto client = newCurlClient();
  // Exactly the limit still fits; one byte more, below, is refused instead of being cut like an
  // error body.
  std::string atLimit = server_->url("/sized/" + std::to_string(kMaxReplyBodyBytes));
  Result<Response> fits = client->send(get(atLimit));
  ASSERT_TRUE(fits.ok()) << fits.error().message();
  EXPECT_EQ(fits->body.size(), kMaxReplyBodyBytes);

  std::string past = server_->url("/sized/" + std::to_string(kMaxReplyBodyBytes + 1));
  Result<Response> tooLarge = client->send(get(past + "?sig=secret"));
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().message(), "Get \"" + past + "\": reply body exceeds the limit of 16 MiB");

  // A body handed to a sink streams past the limit.
  size_t streamed = 0;
  Request sink = get(past);
  // Counts without storing, since the point is that a sink is not held to the limit.
  sink.onBody = [&streamed](std::string_view chunk) {
    streamed += chunk.size();
    return Error();
  };
  Result<Response> viaSink = client->send(sink);
  ASSERT_TRUE(viaSink.ok()) << viaSink.error().message();
  EXPECT_EQ(streamed, kMaxReplyBodyBytes + 1);
}

TEST_F(CurlClientTest, SendsThroughTheProxyOfTheEnvironment) {
  std::string proxy = server_->url("");
  // The client gets its environment from this function, so the test leaves the process environment
  // alone. The lambda refers to proxy, which is declared before the client and so outlives it.
  auto client = newCurlClient({std::chrono::milliseconds(0),
                               [&](const std::string& name) { return name == "HTTP_PROXY" ? proxy : std::string(); }});
  // Names under .invalid never resolve, so an answer can only have come through the proxy. The
  // whole URL in the request line below is the form a client uses towards a proxy.
  Seen seen = inspect(client->send(get("http://service.invalid/inspect?page=2")));
  EXPECT_EQ(seen.requestLine, "GET http://service.invalid/inspect?page=2 HTTP/1.1");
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
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.org, example.com:8443"}},
       "https://example.com/",
       "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8443"}}, "https://example.com:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://anything.example/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "notexample.com"}}, "https://example.com/", "http://p:1"},
  };
  for (const Case& c : cases) {
    auto env = [&](const std::string& name) {
      auto it = c.env.find(name);
      // An unset variable reads as an empty string. find() is used because c is const and
      // operator[] would have to insert.
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(proxyFromEnvironment(c.url, env), c.want) << c.url;
  }
}

TEST(RedactURLTest, DropsCredentialsQueryAndFragment) {
  EXPECT_EQ(redactURL("https://u:p@host:1/a/b?x=1#f"), "https://host:1/a/b");
  // An @ after the first slash belongs to the path and stays; only one in the host part marks
  // credentials.
  EXPECT_EQ(redactURL("https://host/a@b?x"), "https://host/a@b");
}

}  // namespace
}  // namespace qh::net
