#pragma once
// The number of worker threads to use, a helper that runs a function on
// that many threads and waits for all of them, and the lower priority of
// workers that others' threads must not wait behind.

#include <cstddef>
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

// Lowers the calling thread's scheduling priority by a fixed step, for
// good: a worker of many then takes the cores the threads of normal
// priority leave, instead of sharing them alike when they are short. Only
// the calling thread changes; a thread it starts afterwards inherits the
// lower priority.
void lowerThreadPriority();

// Runs each(0) .. each(count - 1) on every available core, each index once
// in no particular order, and waits for all. A failure to start a thread
// stops the others from taking more and is returned; indexes not run then
// are left as they are.
Error forEachIndex(size_t count, const std::function<void(size_t index)>& each);

}  // namespace qh::util
