// The token appliers, the fixed-token transport, and recovery from a
// refused token: one recovery, one resend with the same body, and one
// recovery shared by every request that failed while it ran.
#include "net/auth_recovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/format.h"
#include "base/whole_file.h"
#include "net/auth_transport.h"
#include "support/http_fakes.h"
#include "support/temp_dir.h"

namespace qh::net {
namespace {

using qh::testing::FakeHTTP;
using qh::testing::reply;

// Covers the anonymous applier on its own first, then the client that puts a fixed token on its
// requests.
TEST(AuthTransportTest, AppliersAndFixedToken) {
  Request anonymous;
  anonymousTokenApplier()(anonymous, "tok");
  EXPECT_EQ(anonymous.headers.get("Authorization"), "Bearer tok");
  EXPECT_EQ(anonymous.headers.get("X-Anonymous-Token"), "tok");
  EXPECT_EQ(anonymous.headers.get("X-Anonymous-Session-Token"), "tok");
  Request untouched;
  // An empty token must add no header at all, not a "Bearer" without a value.
  anonymousTokenApplier()(untouched, "");
  EXPECT_TRUE(untouched.headers.fields().empty());

  // Extra headers win over the token: a given authorization replaces the bearer value. An extra
  // header with an empty value is left out, not sent empty.
  struct Case {
    std::string token;
    std::map<std::string, std::string> extra;
    std::vector<std::pair<std::string, std::string>> want;  // "" value: header absent
  } cases[] = {
      {"", {}, {{"Authorization", ""}}},
      {"t1", {}, {{"Authorization", "Bearer t1"}}},
      {"t1", {{"x-anonymous-token", ""}}, {{"Authorization", "Bearer t1"}, {"X-Anonymous-Token", ""}}},
      {"t1", {{"authorization", "Basic other"}}, {{"Authorization", "Basic other"}}},
      {"t1", {{"x-anonymous-token", "a"}}, {{"Authorization", "Bearer t1"}, {"X-Anonymous-Token", "a"}}},
  };
  for (const Case& c : cases) {
    // Refuses each request, so a count of 1 below proves that this client does not try again by
    // itself.
    FakeHTTP inner([](const Request&) { return reply(401, "refused"); });
    AuthenticatedOptions options;
    options.headers = c.extra;
    AuthenticatedHTTPClient client(inner, c.token, options);
    Result<Response> response = client.send(Request{});
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, 401) << "a refusal is returned as it is";
    ASSERT_EQ(inner.count(), 1u);
    Request sent = inner.requests()[0];
    for (const auto& [name, value] : c.want) {
      // Reading an absent header also gives an empty string, so presence is checked separately.
      EXPECT_EQ(sent.headers.has(name), !value.empty()) << c.token << " " << name;
      EXPECT_EQ(sent.headers.get(name), value) << c.token << " " << name;
    }
    EXPECT_EQ(sent.timeout, kServiceRequestLimit);
  }

  FakeHTTP inner;
  // The extra header is given in lower case and must go out in canonical case, so the stored name
  // itself is compared. It is the last field because extra headers follow the token.
  AuthenticatedHTTPClient canonical(inner, "t", {applyBearerToken, {{"x-anonymous-token", "a"}}});
  ASSERT_TRUE(canonical.send(Request{}).ok());
  EXPECT_EQ(inner.requests()[0].headers.fields().back().name, "X-Anonymous-Token");
}

// A status of 401 or 403 is enough whatever the body holds. Otherwise the body must be a JSON
// object whose code, in any letter case, is the number 401 or 403; strings, fractions and arrays
// do not count, and neither does a 404 code.
TEST(AuthRecoveryTest, WhatCountsAsARefusal) {
  struct Case {
    int status;
    std::string body;
    bool refused;
  } cases[] = {
      {401, "<html>login</html>", true},
      {403, "", true},
      {200, R"({"code":403,"msg":"forbidden"})", true},
      {200, R"({"CODE":401})", true},
      {500, R"({"code":401,"data":{"x":[1]}})", true},
      {200, "<html>401</html>", false},
      {200, R"({"code":"401"})", false},
      {200, R"({"code":401.5})", false},
      {200, R"([401])", false},
      {200, "null", false},
      {404, R"({"code":404})", false},
      {200, R"({"code":200,"data":{}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(shouldRefresh(reply(c.status, c.body)), c.refused) << c.status << " " << c.body;
}

// A service whose token "old" is refused and "new" accepted, by HTTP status
// or by envelope code.
struct TokenService {
  // When set, the refusal comes with HTTP 200 and is visible only in the body.
  bool refuseByEnvelope = false;
  Result<Response> operator()(const Request& r) const {
    // Echoing the body lets a test see what reached the service on the accepted attempt.
    if (r.headers.get("Authorization") == "Bearer new") return reply(200, "accepted:" + r.body);
    if (refuseByEnvelope) return reply(200, R"({"code":403,"msg":"token refused"})");
    return reply(401, "refused");
  }
};

// Each case starts with the refused token and must end with the accepted reply after one recovery
// and two sendings.
TEST(AuthRecoveryTest, RecoversOnceAndResendsTheSameBody) {
  std::string file = ::testing::TempDir() + "/auth_recovery_body";
  // Two padding bytes on each side of the JSON show that only the section is sent: offset 2 and
  // length 12 cover exactly {"big":true}.
  ASSERT_FALSE(writeFileAtomic(file, "xx{\"big\":true}yy", 0644));
  struct Case {
    const char* name;
    bool byEnvelope;
    std::string body;
    bool fromFile;
    std::string want;
  } cases[] = {
      {"401 with a JSON body", false, R"({"a":1})", false, R"(accepted:{"a":1})"},
      {"200 with code 403", true, R"({"a":1})", false, R"(accepted:{"a":1})"},
      {"no body", false, "", false, "accepted:"},
      {"file section", false, "", true, R"(accepted:{"big":true})"},
  };
  for (const Case& c : cases) {
    FakeHTTP inner(TokenService{c.byEnvelope});
    // The applier reads this variable by reference on each attempt, so the value set by the
    // recovery reaches the resend.
    std::string token = "old";
    int recoveries = 0;
    Request request;
    request.method = "POST";
    request.body = c.body;
    if (c.fromFile) request.bodyFile = FileSection{file, 2, 12};
    Result<Response> response = doWithAuthRecovery(
        request, inner, [&](Request& r) { applyBearerToken(r, token); },
        [&](const Context&) {
          recoveries++;
          token = "new";
          return Error();
        });
    ASSERT_TRUE(response.ok()) << c.name;
    EXPECT_EQ(response->body, c.want) << c.name;
    EXPECT_EQ(recoveries, 1) << c.name;
    std::vector<Request> sent = inner.requests();
    ASSERT_EQ(sent.size(), 2u) << c.name;
    EXPECT_EQ(sent[0].body, sent[1].body) << c.name;
    // The resend carries its body in memory, even when the caller named a file section.
    EXPECT_FALSE(sent[1].bodyFile) << c.name;
  }
}

// Four outcomes where a second recovery, or even a first, would be wrong. The counters show how
// often the recovery ran and how often a request was sent.
TEST(AuthRecoveryTest, WhatComesBackWithoutASecondRecovery) {
  // The token stays "old" throughout, so a recovery reported as successful changes nothing for the
  // service.
  auto run = [](FakeHTTP& inner, Error recoverError, int& recoveries) {
    return doWithAuthRecovery(
        Request{}, inner, [](Request& r) { applyBearerToken(r, "old"); },
        [&](const Context&) {
          recoveries++;
          return recoverError;
        });
  };

  // Not JSON with HTTP 200: no recovery, the body as it came.
  FakeHTTP page([](const Request&) { return reply(200, "<html>maintenance</html>"); });
  int recoveries = 0;
  Result<Response> plain = run(page, Error(), recoveries);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->body, "<html>maintenance</html>");
  EXPECT_EQ(recoveries, 0);
  EXPECT_EQ(page.count(), 1u);

  // Refused again after the recovery: that reply, readable, no second recovery.
  FakeHTTP always([](const Request&) { return reply(401, R"({"code":401,"msg":"still no"})"); });
  recoveries = 0;
  Result<Response> again = run(always, Error(), recoveries);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->status, 401);
  EXPECT_EQ(again->body, R"({"code":401,"msg":"still no"})");
  EXPECT_EQ(recoveries, 1);
  // The original sending and one resend; a loop that kept recovering would send more.
  EXPECT_EQ(always.count(), 2u);

  // A failed recovery: its error as it is, nothing resent.
  FakeHTTP refusing([](const Request&) { return reply(401, ""); });
  Error failure = newError("login expired");
  recoveries = 0;
  Result<Response> failed = run(refusing, failure, recoveries);
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().sameAs(failure));
  // One request only: without a new token there is nothing worth resending.
  EXPECT_EQ(refusing.count(), 1u);

  // A sending error: as it is, no recovery.
  Error down = newError("connection refused");
  FakeHTTP broken([&](const Request&) -> Result<Response> { return down; });
  recoveries = 0;
  Result<Response> unsent = run(broken, Error(), recoveries);
  EXPECT_TRUE(unsent.error().sameAs(down));
  EXPECT_EQ(recoveries, 0);
}

// The refusal arrives as HTTP 200, so it shows only once its body has been read. That body must be
// held back from the sink, which may see just the accepted reply.
TEST(AuthRecoveryTest, TheCallersSinkGetsTheFinalBody) {
  FakeHTTP inner(TokenService{true});
  std::string token = "old", sunk;
  Request request;
  request.onBody = [&](std::string_view chunk) {
    sunk += chunk;
    return Error();
  };
  Result<Response> response = doWithAuthRecovery(
      request, inner, [&](Request& r) { applyBearerToken(r, token); },
      [&](const Context&) {
        token = "new";
        return Error();
      });
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(sunk, "accepted:");
  // The bytes went to the sink, so the response itself holds none.
  EXPECT_EQ(response->body, "");
}

// Runs n callers of one coordinator at once; the recovery waits until all
// the others wait for it.
std::vector<Error> runTogether(AuthRecoveryCoordinator& coordinator, int n, Error outcome, std::atomic<int>& runs) {
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<Error> results(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; i++) {
    threads.emplace_back([&, i] {
      results[i] = coordinator.run(Context::background(), [&](const Context&) {
        // With 10 callers the loop below holds the recovery open until 9 others wait, so no late
        // caller can find it finished and start another.
        runs++;
        while (coordinator.waiters() < n - 1) std::this_thread::yield();
        return outcome;
      });
    });
  }
  for (std::thread& t : threads) t.join();
  return results;
}

// Ten callers share one run, first with success and then with a failure, and each of them receives
// that run's outcome.
TEST(AuthRecoveryCoordinatorTest, OneRunServesEveryoneWaiting) {
  AuthRecoveryCoordinator coordinator;
  std::atomic<int> runs = 0;
  for (Error e : runTogether(coordinator, 10, Error(), runs)) EXPECT_FALSE(e);
  EXPECT_EQ(runs, 1);

  Error failure = newError("failed to refresh token: boom");
  // The same coordinator is used again, so a count of 1 means the second round really ran its own
  // recovery.
  runs = 0;
  for (Error e : runTogether(coordinator, 10, failure, runs)) EXPECT_TRUE(e.sameAs(failure));
  EXPECT_EQ(runs, 1) << "a finished run is not cached: the next failure starts a new one";
}

TEST(AuthRecoveryCoordinatorTest, AWaiterLeavesWhenItsOwnContextEnds) {
  AuthRecoveryCoordinator coordinator;
  // Used as a gate: the recovery waits on the release context, and calling open cancels that
  // context and lets it finish.
  auto [release, open] = withCancel(Context::background());
  std::atomic<bool> started = false, finished = false;
  // The init capture copies the context under its own name, since structured bindings cannot be
  // captured directly before C++20. The flag started is awaited below so that the second caller
  // joins this run and does not begin one.
  std::thread runner([&, release = release] {
    Error err = coordinator.run(Context::background(), [&](const Context&) {
      started = true;
      (void)release.waitFor(std::chrono::seconds(30));
      return Error();
    });
    EXPECT_FALSE(err);
    finished = true;
  });
  while (!started) std::this_thread::yield();

  auto [waiterCtx, cancelWaiter] = withCancel(Context::background());
  // A run that never waits ends the canceller too, so the test fails instead
  // of hanging.
  std::atomic<bool> returned = false;
  // Cancels only once the second caller is counted as waiting, so the cancellation hits it during
  // the wait and not before.
  std::thread canceller([&, cancelWaiter = cancelWaiter] {
    while (coordinator.waiters() == 0 && !returned) std::this_thread::yield();
    cancelWaiter();
  });
  // This caller's own function returns a different error, so running it by mistake would show in
  // the check for ErrCanceled.
  Error waited = coordinator.run(waiterCtx, [](const Context&) { return newError("must not run"); });
  returned = true;
  canceller.join();
  EXPECT_TRUE(waited.sameAs(ErrCanceled)) << waited.message();
  // The gate is still closed here, so a finished run would mean that one waiter's cancellation had
  // ended the recovery for everyone.
  EXPECT_FALSE(finished) << "the recovery itself goes on";
  // Opened only after that check; the first caller then has to return without an error.
  open();
  runner.join();
}

}  // namespace
}  // namespace qh::net
