// The login callback: its addresses, its listening sockets, and the ways the
// wait ends other than by a post (the replies to posts are driven end to end
// through the real binary).
#include "cmd/login_callback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "base/unique_fd.h"
#include "net/curl_client.h"

namespace qh::cmd {
namespace {

// Connects to a loopback port; the address family is AF_INET or AF_INET6.
bool accepts(int family, int port) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  loopback::LoopbackAddress address = loopback::loopbackAddress(family, port);
  return ::connect(fd.get(), address.get(), address.length) == 0;
}

// A listening IPv6 loopback socket on a free port, or none without IPv6.
UniqueFd listeningOnIPv6(int& port) {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  loopback::LoopbackAddress address = loopback::loopbackAddress(AF_INET6, 0);
  if (!fd.valid() || ::bind(fd.get(), address.get(), address.length) != 0 || ::listen(fd.get(), 1) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address.storage), &address.length) != 0) {
    return UniqueFd();
  }
  port = ntohs(reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port);
  return fd;
}

TEST(LoginCallback, AuthorizeURLCarriesTheEscapedCallback) {
  EXPECT_EQ(callbackURL(51234), "http://localhost:51234/callback");
  EXPECT_EQ(buildAuthURL("https://auth.example/cli/authorize", callbackURL(51234)),
            "https://auth.example/cli/authorize?callback_url=http%3A%2F%2Flocalhost%3A51234%2Fcallback");
  EXPECT_EQ(buildAuthURL("https://auth.example/cli/authorize", "http://h/a b?c=d&e"),
            "https://auth.example/cli/authorize?callback_url=http%3A%2F%2Fh%2Fa+b%3Fc%3Dd%26e");
}

TEST(LoginCallback, OriginIsWrittenAsABrowserWritesIt) {
  struct Case {
    const char* url;
    const char* origin;
  } cases[] = {
      {"https://auth.example/cli/authorize", "https://auth.example"},
      {"HTTPS://Auth.Example:443/cli/authorize?x=1", "https://auth.example"},
      {"http://auth.example:80/cli/authorize", "http://auth.example"},
      {"http://127.0.0.1:8080/cli/authorize", "http://127.0.0.1:8080"},
      {"https://user:secret@auth.example:8443#frag", "https://auth.example:8443"},
      {"http://[::1]:9000/cli/authorize", "http://[::1]:9000"},
      {"http://[::1]/cli/authorize", "http://[::1]"},
  };
  for (const Case& c : cases) EXPECT_EQ(urlOrigin(c.url), c.origin) << c.url;
}

TEST(LoginCallback, ListensOnBothLoopbackAddressesAtOnePort) {
  auto listener = startCallbackServer(0);
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  int port = listener->port();
  EXPECT_GT(port, 0);
  EXPECT_TRUE(accepts(AF_INET, port));
  int probe = 0;
  if (listeningOnIPv6(probe).valid()) {
    EXPECT_TRUE(accepts(AF_INET6, port));
  }

  // The port is held: a second listener at it fails and names the address.
  auto second = startCallbackServer(port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "failed to listen on port: listen tcp 127.0.0.1:" + std::to_string(port) +
                                          ": bind: address already in use");
  EXPECT_EQ(startCallbackServer(70000).error().message(),
            "failed to listen on port: listen tcp 127.0.0.1:70000: invalid port");
}

TEST(LoginCallback, GivenPortWhoseIPv6AddressIsTakenFails) {
  // A port free on IPv6 may be held on IPv4 by another process of a busy
  // machine (a connection's own port, another test's server): such a port
  // shows nothing of ours, so another one is taken.
  for (int tries = 0; tries < 50; ++tries) {
    int port = 0;
    UniqueFd other = listeningOnIPv6(port);
    if (!other.valid()) GTEST_SKIP() << "no IPv6 loopback";
    auto listener = startCallbackServer(port);
    ASSERT_FALSE(listener.ok());
    const std::string taken = ": bind: address already in use";
    if (listener.error().message() == "failed to listen on port: listen tcp 127.0.0.1:" + std::to_string(port) + taken)
      continue;
    EXPECT_EQ(listener.error().message(), "failed to listen on port: listen tcp [::1]:" + std::to_string(port) + taken);
    // The IPv4 socket it had bound is let go again.
    EXPECT_FALSE(accepts(AF_INET, port));
    return;
  }
  FAIL() << "every port tried was held on IPv4 by another process";
}

TEST(LoginCallback, ShortWaitTimesOutAndShutsTheServerDown) {
  auto listener = startCallbackServer(0);
  ASSERT_TRUE(listener.ok());
  int port = listener->port();
  auto result = waitForCallback(Context::background(), std::move(listener).value(), "https://auth.example",
                                std::chrono::milliseconds(200), nullptr);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "authorization timed out");
  EXPECT_FALSE(accepts(AF_INET, port));
}

TEST(LoginCallback, CancellingTheContextEndsTheWait) {
  auto listener = startCallbackServer(0);
  ASSERT_TRUE(listener.ok());
  int port = listener->port();
  auto [ctx, cancel] = withCancel(Context::background());
  auto waited = std::async(std::launch::async, [&, ctx = ctx] {
    return waitForCallback(ctx, std::move(listener).value(), "https://auth.example", std::chrono::seconds(300),
                           nullptr);
  });
  // The server answers once the wait has begun.
  auto http = net::newCurlClient();
  net::Request options;
  options.method = "OPTIONS";
  options.url = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  auto reply = http->send(options);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 204);
  cancel();
  // A wait the cancel did not end ends at its own limit, with another error.
  auto result = waited.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is(result.error(), ErrCanceled)) << result.error().message();
}

TEST(LoginCallback, OnlyTheFirstPostCounts) {
  auto listener = startCallbackServer(0);
  ASSERT_TRUE(listener.ok());
  int port = listener->port();
  auto waited = std::async(std::launch::async, [&] {
    return waitForCallback(Context::background(), std::move(listener).value(), "https://auth.example",
                           std::chrono::seconds(30), nullptr);
  });
  auto http = net::newCurlClient();
  net::Request post;
  post.method = "POST";
  post.url = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  post.headers.set("Origin", "https://auth.example");
  post.body = R"({"access_token":"first","refresh_token":"r1","extra":[1]})";
  auto reply = http->send(post);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  post.body = R"({"access_token":"second"})";
  (void)http->send(post);  // refused or dropped: the wait is over
  auto result = waited.get();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->AccessToken, "first");
  EXPECT_EQ(result->RefreshToken, "r1");
}

}  // namespace
}  // namespace qh::cmd
