// The refreshing (user) and rotating (anonymous) transports: the outcome of
// a refresh or rotation, what they keep, and one recovery for many requests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/refreshing_transport.h"
#include "net/rotating_transport.h"
#include "support/http_fakes.h"

namespace qh::net {
namespace {

using qh::testing::FakeHTTP;
using qh::testing::reply;

// Two HTTP clients that replace a refused token and resend the request are driven against fake
// servers scripted by each test. A request goes out with the old token, a refusal starts a refresh
// or a rotation, the new token is stored and passed to onTokenUpdate, and the request is then sent
// again. The fake records the requests it gets, so the tests read the order, number and headers of
// the calls from it. Handlers and callbacks capture test locals by reference, so those locals must
// outlive the calls to the client.
bool isRefresh(const Request& r) { return r.url.ends_with("/api/auth/refresh"); }

// The API accepts only "Bearer new-access"; the refresh endpoint answers
// with refreshReply.
FakeHTTP::Handler service(std::function<Result<Response>()> refreshReply) {
  // The reply function is captured by value, because the handler is used after service has
  // returned.
  return [refreshReply](const Request& r) -> Result<Response> {
    // This check comes first: the refresh request carries no Authorization header and would
    // otherwise be answered with 401 like a stale one.
    if (isRefresh(r)) return refreshReply();
    if (r.headers.get("Authorization") == "Bearer new-access") return reply(200, R"({"code":200,"data":"ok"})");
    return reply(401, R"({"code":401,"msg":"token expired"})");
  };
}

// The code in the body outranks the HTTP status when it can be read: status 500 with code 200
// succeeds, and status 200 with code 401 means a new login. Status 401 or 403 asks for a login
// even when the body is HTML or empty, whereas 502 with HTML is a parse error. An empty msg falls
// back to the number, as in "code 418".
TEST(RefreshingTransportTest, RefreshOutcomes) {
  const std::string tokens = R"("data":{"access_token":"new-access","refresh_token":"new-refresh"})";
  struct Case {
    std::string refreshToken;
    int status;
    std::string body;
    std::string wantError;  // empty: the request succeeds after the refresh
    // Rows that leave this out expect the refresh token to be replaced. A reply with an empty or
    // absent refresh_token must keep "r0", so those rows name it.
    std::string wantRefresh = "new-refresh";
  } cases[] = {
      {"r0", 200, "{\"code\":200," + tokens + "}", ""},
      {"r0", 500, "{\"code\":200," + tokens + "}", ""},
      {"r0", 200, R"({"code":200,"data":{"access_token":"new-access","refresh_token":""}})", "", "r0"},
      {"r0", 200, R"({"code":200,"data":{"access_token":"new-access"}})", "", "r0"},
      {"", 200, "", "login expired; please log in again", ""},
      {"r0", 401, "<html>expired</html>", "login expired; please log in again", "r0"},
      {"r0", 403, "", "login expired; please log in again", "r0"},
      {"r0", 200, R"({"code":401,"msg":"refresh token used"})", "login expired; please log in again", "r0"},
      {"r0", 200, R"({"code":403})", "login expired; please log in again", "r0"},
      {"r0", 502, "<html>bad gateway</html>", "failed to parse refresh response: invalid JSON at line 1, column 1",
       "r0"},
      {"r0", 200, R"({"code":"200"})",
       "failed to parse refresh response: cannot read response.code: want an integer, got string", "r0"},
      {"r0", 200, R"({"code":200,"data":{"access_token":""}})", "failed to refresh token: access_token is empty", "r0"},
      {"r0", 200, R"({"code":500,"msg":"database down"})", "failed to refresh token: database down", "r0"},
      {"r0", 200, R"({"code":418,"msg":""})", "failed to refresh token: code 418", "r0"},
  };
  for (const Case& c : cases) {
    FakeHTTP inner(service([&] { return Result<Response>(reply(c.status, c.body)); }));
    std::vector<std::pair<std::string, std::string>> updates;
    RefreshingOptions options;
    options.onTokenUpdate = [&](const std::string& access, const std::string& refresh) {
      updates.emplace_back(access, refresh);
      return Error();
    };
    // The base URL ends in three slashes on purpose; the refresh URL checked below must still have
    // a single slash before "api".
    RefreshingAuthenticatedHTTPClient client(inner, "https://api.example///", "old-access", c.refreshToken, options);
    Request request;
    request.url = "https://api.example/api/x";
    Result<Response> response = client.send(request);
    std::vector<Request> sent = inner.requests();
    if (c.wantError.empty()) {
      ASSERT_TRUE(response.ok()) << c.body << ": " << response.error().message();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(client.getToken(), "new-access");
      // The callback runs exactly once and gets the refresh token now in force, so a reply without
      // one reports "r0" and not an empty string.
      EXPECT_EQ(updates, (std::vector<std::pair<std::string, std::string>>{{"new-access", c.wantRefresh}})) << c.body;
      // The three requests are the refused one, the refresh and the resend, in that order. The
      // assertion must hold before sent[2] is read.
      ASSERT_EQ(sent.size(), 3u);
      EXPECT_EQ(sent[2].headers.get("Authorization"), "Bearer new-access");
    } else {
      ASSERT_FALSE(response.ok()) << c.body;
      EXPECT_EQ(response.error().message(), c.wantError) << c.body;
      EXPECT_EQ(client.getToken(), "old-access") << "a failed refresh keeps the tokens";
      EXPECT_TRUE(updates.empty());
      EXPECT_EQ(sent.size(), c.refreshToken.empty() ? 1u : 2u) << "no resend, and no refresh without a token";
    }
    EXPECT_EQ(client.getRefreshToken(), c.refreshToken.empty() ? "" : c.wantRefresh) << c.body;
    // The row without a refresh token sends one request only, so there is no refresh to inspect.
    if (sent.size() >= 2) {
      const Request& refresh = sent[1];
      EXPECT_EQ(refresh.method, "POST");
      EXPECT_EQ(refresh.url, "https://api.example/api/auth/refresh");
      EXPECT_EQ(refresh.headers.get("Content-Type"), "application/json");
      EXPECT_FALSE(refresh.headers.has("Authorization"));
      EXPECT_EQ(refresh.body, "{\"refresh_token\":\"" + c.refreshToken + "\"}");
    }
  }
}

TEST(RefreshingTransportTest, ASendingFailureOfTheRefreshIsWrapped) {
  Error down = newError("connection refused");
  FakeHTTP inner(service([&] { return Result<Response>(down); }));
  RefreshingAuthenticatedHTTPClient client(inner, "https://api.example", "old-access", "r0");
  // An empty Request is enough here: its URL does not end in the refresh path, so the fake treats
  // it as an ordinary API call.
  Result<Response> response = client.send(Request{});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().message(), "failed to refresh token: connection refused");
  // The message gains a prefix, yet the original error can still be found inside, so callers can
  // test for the cause.
  EXPECT_TRUE(is(response.error(), down));
}

TEST(RefreshingTransportTest, AFailedSaveFailsTheRequestButKeepsTheNewTokens) {
  FakeHTTP inner(service([] {
    return Result<Response>(reply(200, R"({"code":200,"data":{"access_token":"new-access","refresh_token":"n"}})"));
  }));
  Error diskFull = newError("failed to save refreshed token: disk full");
  RefreshingOptions options;
  options.onTokenUpdate = [&](const std::string&, const std::string&) { return diskFull; };
  RefreshingAuthenticatedHTTPClient client(inner, "https://api.example", "old-access", "r0", options);
  Result<Response> first = client.send(Request{});
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().sameAs(diskFull));
  // The two are the refused request and the refresh.
  EXPECT_EQ(inner.count(), 2u) << "not resent";

  Result<Response> next = client.send(Request{});
  // The fake accepts only the new token, so this passes because the token was kept although saving
  // it failed.
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(inner.requests().back().headers.get("Authorization"), "Bearer new-access");
}

// One thread carries out the refresh while nine wait for it. The reply is held back until all nine
// are waiting, which means that all ten were refused with the old token first. If fewer ever
// waited, the loop would spin on and the test would hang instead of failing.
TEST(RefreshingTransportTest, TenRefusedRequestsShareOneRefresh) {
  std::atomic<int> refreshes = 0;
  // The handler needs the client, but the client needs the fake first. The pointer breaks that
  // circle and must be set before a thread sends anything.
  RefreshingAuthenticatedHTTPClient* transport = nullptr;
  FakeHTTP inner(service([&] {
    refreshes++;
    // Finish only once the other nine wait for this refresh.
    while (transport->recoveryWaiters() < 9) std::this_thread::yield();
    return Result<Response>(reply(200, R"({"code":200,"data":{"access_token":"new-access","refresh_token":"n"}})"));
  }));
  RefreshingAuthenticatedHTTPClient client(inner, "https://api.example", "old-access", "r0");
  transport = &client;
  std::vector<std::thread> threads;
  std::atomic<int> succeeded = 0;
  for (int i = 0; i < 10; i++) {
    threads.emplace_back([&] {
      Result<Response> r = client.send(Request{});
      if (r.ok() && r->status == 200) succeeded++;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(succeeded, 10);
  int resent = 0;
  // The comparison adds 1 for each request that carried the new token, so the sum counts the
  // resends.
  for (const Request& r : inner.requests()) resent += r.headers.get("Authorization") == "Bearer new-access";
  EXPECT_EQ(resent, 10);

  // A refusal after that refresh has finished starts a new one.
  FakeHTTP later(service([&] {
    refreshes++;
    return Result<Response>(reply(200, R"({"code":200,"data":{"access_token":"new-access"}})"));
  }));
  RefreshingAuthenticatedHTTPClient again(later, "https://api.example", "old-access", "r0");
  ASSERT_TRUE(again.send(Request{}).ok());
  // The counter carries on from the first part: 1 from the shared refresh and 1 from this client.
  EXPECT_EQ(refreshes, 2);
}

// An empty token still sends the request, and only the refusal turns into "not initialized", which
// is why the failing rows count one request. The Error in a row is what the rotation returns; a
// default Error lets it succeed.
TEST(RotatingTransportTest, RotationOutcomes) {
  // The API accepts only the token "fresh".
  auto api = [](const Request& r) {
    return r.headers.get("X-Anonymous-Token") == "fresh" ? reply(200, "{}") : reply(401, "{}");
  };
  Error refused = newError("failed to rotate anonymous token: session gone");
  struct Case {
    std::string token;
    bool withRotation;
    Error rotationError;
    std::string wantError;
  } cases[] = {
      {"stale", true, Error(), ""},
      {"", true, Error(), "anonymous session is not initialized"},
      {"stale", false, Error(), "anonymous session expired; please create a new session"},
      {"stale", true, refused, refused.message()},
  };
  for (const Case& c : cases) {
    FakeHTTP inner(api);
    std::vector<std::string> oldTokens;
    // Left empty when the row has no rotation, which must lead to the "create a new session"
    // error.
    RotateTokenFunc rotate;
    if (c.withRotation) {
      rotate = [&](const Context&, const std::string& old) -> Result<std::string> {
        oldTokens.push_back(old);
        if (c.rotationError) return c.rotationError;
        return std::string("fresh");
      };
    }
    RotatingOptions options;
    // The applier fills several headers from one token: the fake reads X-Anonymous-Token, and the
    // checks below read Authorization and X-Anonymous-Session-Token.
    options.tokenApplier = anonymousTokenApplier();
    RotatingAuthenticatedHTTPClient client(inner, c.token, rotate, options);
    Result<Response> response = client.send(Request{});
    if (c.wantError.empty()) {
      ASSERT_TRUE(response.ok());
      EXPECT_EQ(response->status, 200);
      // One entry shows that the rotation ran once and was given the token that had been refused.
      EXPECT_EQ(oldTokens, std::vector<std::string>{"stale"});
      EXPECT_EQ(client.getToken(), "fresh");
      Request resent = inner.requests().back();
      EXPECT_EQ(resent.headers.get("Authorization"), "Bearer fresh");
      EXPECT_EQ(resent.headers.get("X-Anonymous-Session-Token"), "fresh");
    } else {
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().message(), c.wantError);
      if (c.rotationError) {
        EXPECT_TRUE(response.error().sameAs(c.rotationError));
      }
      EXPECT_EQ(client.getToken(), c.token);
      EXPECT_EQ(inner.count(), 1u);
    }
  }
}

// No applier is set here, so the token travels as a plain Bearer header. The fake refuses with
// 403, which starts a rotation just as 401 does in the table above.
TEST(RotatingTransportTest, AFailedUpdateFailsTheRequestButKeepsTheNewToken) {
  FakeHTTP inner([](const Request& r) {
    return r.headers.get("Authorization") == "Bearer fresh" ? reply(200, "{}") : reply(403, "{}");
  });
  Error saveFailed = newError("failed to save rotated anonymous token: read-only");
  RotatingOptions options;
  options.onTokenUpdate = [&](const std::string&) { return saveFailed; };
  RotatingAuthenticatedHTTPClient client(
      inner, "stale", [](const Context&, const std::string&) -> Result<std::string> { return std::string("fresh"); },
      options);
  Result<Response> first = client.send(Request{});
  EXPECT_TRUE(first.error().sameAs(saveFailed));
  Result<Response> next = client.send(Request{});
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->status, 200) << "the rest of the run sends the live token";
}

}  // namespace
}  // namespace qh::net
