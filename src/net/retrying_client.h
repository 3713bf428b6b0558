#pragma once
// An HTTPClient that sends a request again, after growing waits, when the
// attempt failed in transport or the server asked to come back later
// (408, 429, 5xx). Every attempt sends the same body bytes; the request's
// context cancels a wait at once.

#include <chrono>
#include <functional>
#include <memory>

#include "net/http_client.h"

namespace qh::net {

struct RetryConfig {
  int MaxRetries = 3;  // retries after the first attempt
  std::chrono::nanoseconds InitialWait = std::chrono::seconds(1);
  std::chrono::nanoseconds MaxWait = std::chrono::seconds(30);
  double Multiplier = 2.0;

  // The wait before retry n + 1: InitialWait grown n times by Multiplier,
  // capped at MaxWait.
  std::chrono::nanoseconds calculateWait(int n) const;
};

RetryConfig defaultRetryConfig();

// Waits for the duration or until the context is done, whichever is first;
// returns the context's error when the context ended the wait.
using WaitFunc = std::function<Error(const Context&, std::chrono::nanoseconds)>;
Error waitOrDone(const Context& ctx, std::chrono::nanoseconds duration);

// Whether an attempt with this outcome is to be repeated.
using ShouldRetryFunc = std::function<bool(const Result<Response>&)>;
// A transport error, 408, 429 or any status of 500 or more.
bool defaultShouldRetry(const Result<Response>& outcome);

struct RetryOptions {
  // Sends each attempt; empty gives a libcurl client with a 30 s limit per attempt.
  std::shared_ptr<HTTPClient> client;
  RetryConfig retryConfig = defaultRetryConfig();
  ShouldRetryFunc shouldRetry = defaultShouldRetry;
  WaitFunc wait = waitOrDone;
};

class RetryableClient : public HTTPClient {
 public:
  explicit RetryableClient(RetryOptions options = {});

  // The last attempt's outcome is returned as it is when every attempt was
  // judged retryable. An attempt that already handed body bytes to the
  // request's onBody is never repeated, so a streamed body is not written twice.
  Result<Response> send(const Request& request) override;

 private:
  RetryOptions options_;
};

}  // namespace qh::net
