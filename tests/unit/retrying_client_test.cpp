// The retrying HTTP client over a scripted in-memory client, with the waits
// recorded instead of slept.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "base/context.h"
#include "net/retrying_client.h"
#include "support/http_fakes.h"
#include "support/temp_dir.h"

namespace qh::net {
namespace {

using qh::testing::TempDir;
using qh::testing::writeFile;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The scripted clients return this one value, so a test can check with sameAs that the retrying
// client hands back the error it was given rather than a new one with similar wording.
const Error kTransport = newError("connection reset by peer");

// Answers each send with the next scripted outcome: a status, or the
// transport error for 0. Records the bodies it was sent.
class ScriptedClient : public HTTPClient {
 public:
  explicit ScriptedClient(std::vector<int> script) : script_(script.begin(), script.end()) {}

  Result<Response> send(const Request& request) override {
    bodies.push_back(request.body);
    // Once a request arrives that still carries bodyFile, this stays true whatever later requests
    // hold.
    sawBodyFile = sawBodyFile || request.bodyFile.has_value();
    // A script that has run out answers 200, so an attempt too many succeeds instead of failing.
    // The tests notice it by counting bodies: with {404}, a wrong retry would give 200 and two
    // bodies.
    int status = script_.empty() ? 200 : script_.front();
    if (!script_.empty()) script_.pop_front();
    // Runs after the body was recorded and before the reply is returned, so a hook can change the
    // surroundings between one attempt and the next.
    if (onSend) onSend(request);
    if (status == 0) return kTransport;
    Response response;
    response.status = status;
    // The body was already pushed above, so the number is that of the current attempt: the second
    // send answers "reply 2".
    response.body = "reply " + std::to_string(bodies.size());
    return response;
  }

  // Grows by one on every send, even for an empty body, so its size is also the number of
  // attempts.
  std::vector<std::string> bodies;
  bool sawBodyFile = false;
  std::function<void(const Request&)> onSend;

 private:
  std::deque<int> script_;
};

struct Recorded {
  std::vector<nanoseconds> waits;
};

// The wait callback keeps a reference to recorded, which must therefore outlive any client built
// from these options.
RetryOptions recordingOptions(std::shared_ptr<HTTPClient> client, Recorded& recorded,
                              RetryConfig config = defaultRetryConfig()) {
  RetryOptions options;
  options.client = std::move(client);
  options.retryConfig = config;
  // Returning the context's error instead of plain success lets a cancelled request still end at
  // the wait, although no time passes.
  options.wait = [&recorded](const Context& ctx, nanoseconds d) {
    recorded.waits.push_back(d);
    return ctx.err();
  };
  return options;
}

TEST(RetryableClientTest, AttemptsAndWaitsByOutcome) {
  struct Case {
    const char* name;
    std::vector<int> script;  // 0 = transport error
    int maxRetries;
    size_t attempts;
    std::vector<int> waitSeconds;
    int finalStatus;  // 0 = the transport error comes back
  };
  // MaxRetries counts the sends after the first. With 3 and nothing but 503, there are four sends
  // and three waits between them, 1, 2 and 4 seconds, and no wait follows the last. The rows
  // around 408, 429, 499, 500 and 599 mark the edges of what is retried.
  const Case cases[] = {
      {"503 four times returns the last 503", {503, 503, 503, 503}, 3, 4, {1, 2, 4}, 503},
      {"503 then 200", {503, 200}, 3, 2, {1}, 200},
      {"404 is final", {404}, 3, 1, {}, 404},
      {"408 and 429 are retried", {408, 429, 200}, 3, 3, {1, 2}, 200},
      {"500 and 599 are retried", {500, 599, 201}, 3, 3, {1, 2}, 201},
      {"3xx is final", {302}, 3, 1, {}, 302},
      {"499 is final", {499}, 3, 1, {}, 499},
      {"transport errors throughout", {0, 0, 0, 0}, 3, 4, {1, 2, 4}, 0},
      {"transport error then 200", {0, 200}, 3, 2, {1}, 200},
      {"no retries: one attempt whatever it gives", {503, 200}, 0, 1, {}, 503},
      {"no retries: a transport error once", {0, 200}, 0, 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto scripted = std::make_shared<ScriptedClient>(c.script);
    Recorded recorded;
    // Only MaxRetries is set, so the expected 1, 2 and 4 seconds rest on the default first wait,
    // multiplier and cap of RetryConfig.
    RetryConfig config;
    config.MaxRetries = c.maxRetries;
    RetryableClient client(recordingOptions(scripted, recorded, config));
    Request request;
    request.url = "http://release.test/latest.json";
    Result<Response> outcome = client.send(request);

    EXPECT_EQ(scripted->bodies.size(), c.attempts);
    std::vector<nanoseconds> want;
    for (int s : c.waitSeconds) want.push_back(seconds(s));
    EXPECT_EQ(recorded.waits, want);
    if (c.finalStatus == 0) {
      ASSERT_FALSE(outcome.ok());
      EXPECT_TRUE(outcome.error().sameAs(kTransport));
    } else {
      ASSERT_TRUE(outcome.ok()) << outcome.error().message();
      EXPECT_EQ(outcome->status, c.finalStatus);
      // The number in the body shows that the caller gets the reply of the last attempt, not an
      // earlier one.
      EXPECT_EQ(outcome->body, "reply " + std::to_string(c.attempts));
    }
  }
}

TEST(RetryableClientTest, WaitsGrowAndStopAtTheCap) {
  struct Case {
    nanoseconds initial, max;
    double multiplier;
    std::vector<nanoseconds> waits;  // for n = 0, 1, 2, ...
  };
  // In the first row 16 s doubles to 32 s and is held at 30 s. In the third, 3 * 1.5 = 4.5 is cut
  // to 4, then gives 6 and 9; cutting only at the end would give 10 for n = 3. In the last, 1e9 ns
  // * 1e300 is beyond the range of a double, and the result must still be the cap, 1e18 ns, which
  // fits in 64 bits.
  const Case cases[] = {
      {seconds(1), seconds(30), 2.0, {seconds(1), seconds(2), seconds(4), seconds(8), seconds(16), seconds(30)}},
      {seconds(20), seconds(30), 2.0, {seconds(20), seconds(30), seconds(30)}},
      // Each product is cut to whole nanoseconds before it grows again.
      {nanoseconds(3), seconds(1), 1.5, {nanoseconds(3), nanoseconds(4), nanoseconds(6), nanoseconds(9)}},
      {seconds(1), seconds(1000000000), 1e300, {seconds(1), seconds(1000000000)}},
  };
  for (const Case& c : cases) {
    RetryConfig config{3, c.initial, c.max, c.multiplier};
    // The first row asks for n up to 5 although MaxRetries is 3, so calculateWait must not depend
    // on the retry limit.
    for (size_t n = 0; n < c.waits.size(); n++) {
      EXPECT_EQ(config.calculateWait(static_cast<int>(n)), c.waits[n]) << "n=" << n;
    }
  }
}

TEST(RetryableClientTest, FileBodyIsReadOnceAndSentIdenticallyEachTime) {
  TempDir dir;
  std::string payload(200000, 'x');
  // A zero byte in the middle shows up any handling of the body as a C string, which would end it
  // after 12345 bytes.
  payload[12345] = '\0';
  // The text on both sides makes a wrong offset or length visible in the body that was sent.
  writeFile(dir.file("body"), "head" + payload + "tail");
  auto scripted = std::make_shared<ScriptedClient>(std::vector<int>{500, 200});
  // The file changes after the first attempt; the retry still sends what was read.
  scripted->onSend = [&](const Request&) { writeFile(dir.file("body"), "changed"); };
  Recorded recorded;
  RetryableClient client(recordingOptions(scripted, recorded));
  Request request;
  request.method = "POST";
  // Offset 4 skips "head", and the length of 200000 stops short of "tail".
  request.bodyFile = FileSection{dir.file("body"), 4, static_cast<int64_t>(payload.size())};
  Result<Response> outcome = client.send(request);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->status, 200);
  EXPECT_EQ(scripted->bodies, (std::vector<std::string>{payload, payload}));
  // The inner client must get the bytes in body with bodyFile unset, or it could read the changed
  // file by itself.
  EXPECT_FALSE(scripted->sawBodyFile);
}

TEST(RetryableClientTest, UnreadableBodySendsNothing) {
  // The script would answer 200, so a failed outcome can only come from reading the body before
  // the first send.
  auto scripted = std::make_shared<ScriptedClient>(std::vector<int>{200});
  Recorded recorded;
  RetryableClient client(recordingOptions(scripted, recorded));
  Request request;
  request.method = "POST";
  request.bodyFile = FileSection{"/nonexistent/body", 0, 3};
  Result<Response> outcome = client.send(request);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().message().starts_with("open /nonexistent/body")) << outcome.error().message();
  EXPECT_TRUE(scripted->bodies.empty());
}

TEST(RetryableClientTest, CancellationEndsAWaitAtOnce) {
  auto scripted = std::make_shared<ScriptedClient>(std::vector<int>{503, 503});
  auto [ctx, cancel] = withCancel(Context::background());
  // The real wait after the first attempt would last a day; only the cancel,
  // sent once it has begun, may end it. The watchdog ends a wait that was
  // given another context than the request's, and the test fails instead of
  // waiting a day. A wait on the right context that misses the wake-up
  // cannot be told from a slow one by any event, so ctest's time limit is
  // the guard against that hang alone.
  std::promise<std::optional<Context>> begun;  // the wait's context; nothing when none began
  std::future<std::optional<Context>> begunFuture = begun.get_future();
  // These are atomic because the sending thread and the watchdog share them. Whoever turns told
  // from false to true sets the promise, which may be set only once.
  std::atomic<bool> told{false}, cancelSent{false}, endedBeforeTheCancel{false}, wrongContext{false};
  // Needs no lock: it is assigned before begun is set and read only after begunFuture.get() has
  // returned, which orders the two threads.
  std::function<void()> endWait;
  RetryOptions options;
  options.client = scripted;
  // Both are raised together, because a lower MaxWait would cap the wait below a day.
  options.retryConfig.InitialWait = options.retryConfig.MaxWait = std::chrono::hours(24);
  options.wait = [&](const Context& waitCtx, nanoseconds d) {
    // A context derived from the one given ends with it, but can also be stopped alone, which
    // leaves the watchdog a way out that does not touch the request's context.
    auto [guarded, stop] = withCancel(waitCtx);
    if (!told.exchange(true)) {
      endWait = stop;
      begun.set_value(waitCtx);
    }
    Error ended = waitOrDone(guarded, d);
    // The watchdog sets cancelSent before it cancels, so a wait ended by the cancel finds it true.
    // False here means that something else ended the wait.
    if (!cancelSent) endedBeforeTheCancel = true;
    return ended;
  };
  std::thread watchdog([&, cancel = cancel] {
    std::optional<Context> waitCtx = begunFuture.get();
    if (!waitCtx) return;
    cancelSent = true;
    cancel();
    // If the wait's context is the request's or derived from it, the cancel has already reached
    // it. Otherwise the wait has to be ended here, or the join below would last the full day.
    if (!waitCtx->done()) {
      wrongContext = true;
      endWait();
    }
  });
  RetryableClient client(options);
  Request request;
  request.context = ctx;
  Result<Response> outcome = client.send(request);
  // When no wait began, the watchdog is still blocked in get(); the empty value releases it so
  // that it can be joined.
  if (!told.exchange(true)) begun.set_value(std::nullopt);
  // Joining comes before the checks, since the thread writes wrongContext and uses locals of this
  // test by reference.
  watchdog.join();
  EXPECT_FALSE(wrongContext) << "the wait was not given the request's context, so the cancel could not end it";
  EXPECT_FALSE(endedBeforeTheCancel) << "the wait ended before the cancel was sent";
  ASSERT_FALSE(outcome.ok()) << "the client never waited after the 503";
  EXPECT_TRUE(is(outcome.error(), ErrCanceled));
  // A second body would mean that the client retried after the cancelled wait instead of
  // returning.
  EXPECT_EQ(scripted->bodies.size(), 1u);
}

TEST(RetryableClientTest, ContextDoneBeforeTheFirstAttemptSendsNothing) {
  auto scripted = std::make_shared<ScriptedClient>(std::vector<int>{200});
  Recorded recorded;
  RetryableClient client(recordingOptions(scripted, recorded));
  auto [ctx, cancel] = withCancel(Context::background());
  // Cancelled before send is called, so even the first attempt, which the script would answer with
  // 200, must not take place.
  cancel();
  Request request;
  request.context = ctx;
  Result<Response> outcome = client.send(request);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(is(outcome.error(), ErrCanceled));
  EXPECT_TRUE(scripted->bodies.empty());
}

// A client whose transfer breaks after the body began to arrive.
class BreaksMidBody : public HTTPClient {
 public:
  Result<Response> send(const Request& request) override {
    attempts++;
    // The result of onBody is dropped: the transfer breaks whether or not the receiver accepted
    // the chunk.
    if (request.onBody) (void)request.onBody("partial");
    return kTransport;
  }
  int attempts = 0;
};

// A transport error is normally retried, but here the receiver already holds "partial". A second
// attempt would append to it and leave "partialpartial", so the first delivered chunk makes the
// error final.
TEST(RetryableClientTest, StreamedReplyThatBrokeMidwayIsNotRepeated) {
  auto broken = std::make_shared<BreaksMidBody>();
  Recorded recorded;
  RetryableClient client(recordingOptions(broken, recorded));
  std::string written;
  Request request;
  request.onBody = [&](std::string_view chunk) {
    written.append(chunk);
    return Error();
  };
  Result<Response> outcome = client.send(request);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().sameAs(kTransport));
  EXPECT_EQ(broken->attempts, 1);
  EXPECT_EQ(written, "partial");
}

}  // namespace
}  // namespace qh::net
