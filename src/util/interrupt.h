#pragma once
// The process-wide interrupt handler: the first SIGINT, SIGTERM or SIGHUP
// cancels the root context and runs the registered clean-up actions once,
// newest first, on the listener thread. Later signals are swallowed, so they
// never end the process; cancelled work returns the context's error instead.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"

namespace qh::util {

class InterruptHandler {
 public:
  // installSignals=false makes a handler that only reacts to trigger(), for tests.
  explicit InterruptHandler(bool installSignals);
  ~InterruptHandler();
  InterruptHandler(const InterruptHandler&) = delete;
  InterruptHandler& operator=(const InterruptHandler&) = delete;

  qh::Context context() const { return ctx_; }
  void onCleanup(std::function<void()> action);
  bool isCancelled() const;

  // Delivers an event as a signal would.
  void trigger();
  // Waits until the clean-up actions of the first event have run, at most
  // timeout. True when they are done or no event came.
  bool waitForCleanups(std::chrono::milliseconds timeout);

 private:
  void listen();
  void terminate();

  qh::Context ctx_;
  std::function<void()> cancel_;
  int pipe_[2] = {-1, -1};
  std::mutex cleanupMu_;
  std::vector<std::function<void()>> cleanups_;
  std::once_flag once_;
  mutable std::mutex stateMu_;
  std::condition_variable stateChanged_;
  bool terminated_ = false;
  bool cleanupsDone_ = false;
  bool installed_ = false;
  std::thread listener_;
};

InterruptHandler& getInterruptHandler();

}  // namespace qh::util
