// The worker-thread helper: memory running out on a worker reaches the
// caller, after the other workers were told to stop and have ended.
#include "util/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace qh::util {
namespace {

TEST(RunOnThreads, MemoryRunningOutOnAWorkerIsThrownOnTheCaller) {
  std::atomic<bool> stopped{false};
  std::atomic<int> finished{0};
  auto work = [&](int worker) {
    if (worker == 2) throw std::bad_alloc();
    while (!stopped) {
    }
    finished++;
  };
  EXPECT_THROW((void)runOnThreads(4, work, [&] { stopped = true; }), std::bad_alloc);
  EXPECT_EQ(finished, 3);
}

}  // namespace
}  // namespace qh::util
