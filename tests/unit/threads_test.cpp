// The worker-thread helper: memory running out on a worker reaches the
// caller, after the other workers were told to stop and have ended.
#include "util/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <random>
#include <string>

#include "util/parallel_sort.h"

namespace qh::util {
namespace {

TEST(ParallelSort, OrdersAsStdSortDoesWhateverTheSizeOfTheParts) {
  std::mt19937 random(7);
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{3 * 4096 + 7}, size_t{100003}}) {
    SCOPED_TRACE(size);
    std::vector<std::string> items(size);
    for (std::string& item : items) item = "lib/" + std::to_string(random() % (size / 2 + 1));
    std::vector<std::string> expected = items;
    std::sort(expected.begin(), expected.end());
    parallelSort(items, std::less<std::string>());
    EXPECT_EQ(items, expected);
  }
}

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
