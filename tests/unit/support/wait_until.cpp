/*
 * Polls every 10 ms on the steady clock, which system time changes do not move.
 */
#include "support/wait_until.h"

#include <chrono>
#include <thread>

namespace qh::testing {

bool waitUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    // One last look: it may have just come true.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace qh::testing
