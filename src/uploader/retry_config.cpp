/*
 * Computes the growing waits between attempts and sleeps them out under the caller's context.
 */
#include "uploader/retry_config.h"

#include <cmath>

namespace qh::uploader {

std::chrono::nanoseconds RetryConfig::calculateWait(int n) const {
  int64_t wait = InitialWait.count();
  for (int i = 0; i < n; i++) {
    double next = std::trunc(static_cast<double>(wait) * Multiplier);
    // Compared as a double before the cast, so an oversized product never reaches int64_t. With
    // the defaults, n = 5 steps 1, 2, 4, 8, 16, 32 s and returns 30 s.
    if (next > static_cast<double>(MaxWait.count())) return MaxWait;
    wait = static_cast<int64_t>(next);
  }
  return std::chrono::nanoseconds(wait);
}

Error RetryConfig::awaitAttempt(const Context& ctx, int attempt) const {
  if (Error err = ctx.err()) return err;
  if (attempt < 1) return Error();
  // Rounded up, so a wait of 1.5 ms becomes 2 ms, never 1.
  return ctx.waitFor(std::chrono::ceil<std::chrono::milliseconds>(calculateWait(attempt - 1)));
}

}  // namespace qh::uploader
