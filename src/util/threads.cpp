/*
 * Sizes worker pools from the process's CPU affinity and runs functions on threads that are joined
 * before the call returns. forEachIndex builds on runOnThreads: its workers draw indexes from one
 * shared counter, and its stop callback sets a flag they check before each index.
 */
#include "util/threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"

namespace qh::util {

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

void lowerThreadPriority() {
  // On Linux a thread's nice value is its own, set through its thread id.
  constexpr int kStep = 10;
  // Caps the sum below: nice 0 becomes 10, but 12 becomes 19.
  constexpr int kLowest = 19;
  const auto self = static_cast<id_t>(::gettid());
  // -1 is also a valid nice value, so only errno, cleared first, tells it from a failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, self);
  if (nice == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, self, std::min(nice + kStep, kLowest));
}

Error runOnThreads(int count, const std::function<void(int worker)>& work, const std::function<void()>& stop) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  std::atomic<bool> outOfMemory{false};
  // Memory running out on a worker would end the process on the spot; it
  // is carried to the caller's thread instead.
  auto guarded = [&](int worker) {
    try {
      work(worker);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      stop();
    }
  };
  Error failure;
  for (int i = 0; i < count; ++i) {
    try {
      threads.emplace_back(guarded, i);
    } catch (const std::system_error& e) {
      failure = errorf("failed to start worker thread: %s", e.what());
      stop();
      break;
    }
  }
  // Needed after a failed start too: the workers use this call's locals by reference, and
  // destroying a joinable thread would terminate the process.
  for (std::thread& t : threads) t.join();
  if (outOfMemory) throw std::bad_alloc();
  return failure;
}

Error forEachIndex(size_t count, const std::function<void(size_t index)>& each) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  // Never more threads than indexes: 8 cores and 3 indexes give 3, and a count of 0 gives 0, which
  // takes the plain loop.
  const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(availableCores()), count));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) each(i);
    return Error();
  }
  return runOnThreads(
      threads,
      [&](int) {
        for (size_t i = next++; i < count && !stop; i = next++) each(i);
      },
      [&] { stop = true; });
}

}  // namespace qh::util
