/*
 * Sends a request through the wrapped client until shouldRetry declines the outcome, the retries
 * run out or the context ends, waiting longer between attempts up to a bound. The last outcome is
 * returned as it is, be it a response or an error.
 */
#include "net/retrying_client.h"

#include "net/curl_client.h"

namespace qh::net {
namespace {

constexpr auto kDefaultAttemptLimit = std::chrono::seconds(30);

}  // namespace

// With InitialWait 1 s, Multiplier 2 and MaxWait 5 s, n = 0 gives 1 s, n = 2 gives 4 s and n = 3
// gives 5 s, since 8 s exceeds the bound.
std::chrono::nanoseconds RetryConfig::calculateWait(int n) const {
  std::chrono::nanoseconds wait = InitialWait;
  for (int i = 0; i < n; i++) {
    // Compared before converting back, so a huge product cannot overflow.
    double grown = static_cast<double>(wait.count()) * Multiplier;
    if (grown > static_cast<double>(MaxWait.count())) return MaxWait;
    wait = std::chrono::nanoseconds(static_cast<int64_t>(grown));
  }
  return wait;
}

RetryConfig defaultRetryConfig() { return RetryConfig{}; }

Error waitOrDone(const Context& ctx, std::chrono::nanoseconds duration) {
  // Rounded up, so a wait of 0.2 ms becomes 1 ms instead of none.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
  if (ms.count() > 0) (void)ctx.waitFor(ms);
  return ctx.err();
}

bool defaultShouldRetry(const Result<Response>& outcome) {
  if (!outcome.ok()) return true;
  int status = outcome->status;
  return status == 408 || status == 429 || status >= 500;
}

RetryableClient::RetryableClient(RetryOptions options) : options_(std::move(options)) {
  if (!options_.client) options_.client = newCurlClient({.timeout = kDefaultAttemptLimit});
  if (!options_.shouldRetry) options_.shouldRetry = defaultShouldRetry;
  if (!options_.wait) options_.wait = waitOrDone;
}

Result<Response> RetryableClient::send(const Request& request) {
  Request attempt = request;
  if (request.bodyFile) {
    // Read once before the loop, so each attempt sends the same bytes.
    Result<std::string> body = readFileSection(*request.bodyFile);
    if (!body.ok()) return body.error();
    attempt.body = std::move(*body);
    attempt.bodyFile.reset();
  }
  bool delivered = false;
  if (request.onBody) {
    attempt.onBody = [&delivered, &onBody = request.onBody](std::string_view chunk) {
      delivered = true;
      return onBody(chunk);
    };
  }
  const Context& ctx = request.context;
  const RetryConfig& config = options_.retryConfig;
  Result<Response> outcome = newError("no attempt made");
  // MaxRetries of 2 allows three attempts; the i == 0 test grants one even when it is negative.
  for (int i = 0; i <= config.MaxRetries || i == 0; i++) {
    if (Error err = ctx.err()) return err;
    if (i > 0) {
      if (Error err = options_.wait(ctx, config.calculateWait(i - 1))) return err;
    }
    delivered = false;
    outcome = options_.client->send(attempt);
    // After onBody has received a piece, another attempt would hand it the body again from the
    // start.
    if (delivered || !options_.shouldRetry(outcome)) return outcome;
  }
  return outcome;
}

}  // namespace qh::net
