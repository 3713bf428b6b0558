#pragma once
// The number of worker threads to use, and a helper that runs a function on
// that many threads and waits for all of them.

#include <functional>

#include "base/error.h"

namespace qh::util {

// The cores this process may run on (at least 1).
int availableCores();

// Runs work(0) .. work(count - 1), each on its own thread, and joins them.
// When a thread cannot be started, stop() is called so that the threads
// already running can finish early, and the failure is returned. When a
// worker runs out of memory (std::bad_alloc), stop() is called and, once
// all are joined, std::bad_alloc is thrown on the caller's thread.
Error runOnThreads(int count, const std::function<void(int worker)>& work, const std::function<void()>& stop);

}  // namespace qh::util
