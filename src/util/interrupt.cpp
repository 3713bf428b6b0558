/*
 * Carries an event from a signal handler, where little may be done, to an ordinary thread.
 * onSignal and trigger() write one byte to a pipe; the listener blocks reading it, and the first
 * byte makes it run terminate() and end. That cancels the context, runs the clean-ups and then
 * wakes waitForCleanups(). stateMu_ guards the two progress flags, cleanupMu_ the list of actions.
 */
#include "util/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qh::util {
namespace {

std::atomic<int> signalPipe{-1};

void onSignal(int signo) {
  // The write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  int fd = signalPipe.load();
  if (fd >= 0) {
    char byte = static_cast<char>(signo);
    [[maybe_unused]] auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

InterruptHandler::InterruptHandler(bool installSignals) {
  auto [ctx, cancel] = withCancel(qh::Context::background());
  ctx_ = ctx;
  cancel_ = cancel;
  if (::pipe2(pipe_, O_CLOEXEC) == 0) {
    // A full pipe must never block the signal handler; extra events are dropped.
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
  }
  if (installSignals) {
    signalPipe.store(pipe_[1]);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);  // the terminal was closed
    installed_ = true;
  }
  // Started last, so that the thread finds the context and the pipe already set up.
  listener_ = std::thread([this] { listen(); });
}

InterruptHandler::~InterruptHandler() {
  // Cleared before the pipe is closed, so that a signal arriving afterwards finds -1 and writes
  // nothing.
  if (installed_) signalPipe.store(-1);
  // Wakes the listener when no event came, so the thread can be joined.
  if (pipe_[1] >= 0) ::close(pipe_[1]);
  if (listener_.joinable()) listener_.join();
  // The listener reads from this end, so it is closed only after the join.
  if (pipe_[0] >= 0) ::close(pipe_[0]);
}

void InterruptHandler::listen() {
  char byte;
  while (true) {
    ssize_t n = ::read(pipe_[0], &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;  // write end closed: the handler is going away
  }
  terminate();
}

void InterruptHandler::terminate() {
  std::call_once(once_, [this] {
    {
      std::lock_guard<std::mutex> lock(stateMu_);
      terminated_ = true;
    }
    cancel_();
    std::vector<std::function<void()>> actions;
    {
      std::lock_guard<std::mutex> lock(cleanupMu_);
      // Copied so that the lock is not held while actions run: an action may call onCleanup()
      // without deadlock, but what it adds is not part of this run.
      actions = cleanups_;
    }
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
      if (*it) (*it)();
    }
    {
      std::lock_guard<std::mutex> lock(stateMu_);
      cleanupsDone_ = true;
    }
    stateChanged_.notify_all();
  });
}

void InterruptHandler::onCleanup(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(cleanupMu_);
  cleanups_.push_back(std::move(action));
}

bool InterruptHandler::isCancelled() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return terminated_;
}

void InterruptHandler::trigger() {
  char byte = 0;
  [[maybe_unused]] auto n = ::write(pipe_[1], &byte, 1);
}

bool InterruptHandler::waitForCleanups(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(stateMu_);
  if (!terminated_) return true;
  return stateChanged_.wait_for(lock, timeout, [this] { return cleanupsDone_; });
}

InterruptHandler& getInterruptHandler() {
  // Never destroyed: the listener lives as long as the process.
  static InterruptHandler* handler = new InterruptHandler(true);
  return *handler;
}

}  // namespace qh::util
