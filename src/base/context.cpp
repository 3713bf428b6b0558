/*
 * Cancellation is a tree of shared states: each one holds its error, a condition variable for
 * timed waits and a pipe for poll(). withCancel links a child to its parent by weak reference, and
 * cancelling a state hands the same error down to the children still alive. The first error set
 * stays, as later cancels return early. The background context has no state at all, so err() on it
 * is empty.
 */
#include "base/context.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qh {

const Error ErrCanceled = newError("context canceled");

struct Context::State {
  std::mutex mu;
  std::condition_variable changed;
  Error err;
  // Set once err is: workers ask err() for every piece of work, and must not
  // all queue on mu to hear that nothing happened.
  std::atomic<bool> cancelled{false};
  int pipe[2] = {-1, -1};
  std::vector<std::weak_ptr<State>> children;

  State() {
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) pipe[0] = pipe[1] = -1;
  }
  ~State() {
    if (pipe[0] >= 0) ::close(pipe[0]);
    if (pipe[1] >= 0) ::close(pipe[1]);
  }

  // Children are taken out under mu but cancelled after it is released, so a parent's lock is not
  // held while a child's is taken.
  void cancel(const Error& why) {
    std::vector<std::weak_ptr<State>> toCancel;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (err) return;
      err = why;
      cancelled.store(true, std::memory_order_release);
      if (pipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(pipe[1], &byte, 1);
      }
      toCancel.swap(children);
    }
    changed.notify_all();
    for (auto& weak : toCancel) {
      if (auto child = weak.lock()) child->cancel(why);
    }
  }
};

Context Context::background() { return Context(nullptr); }

Error Context::err() const {
  if (!state_ || !state_->cancelled.load(std::memory_order_acquire)) return Error();
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->err;
}

int Context::waitFd() const { return state_ ? state_->pipe[0] : -1; }

Error Context::waitFor(std::chrono::milliseconds timeout) const {
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return Error();
  }
  std::unique_lock<std::mutex> lock(state_->mu);
  // The predicate ends the wait at once when the cancel came first, and keeps a spurious wake-up
  // from ending it early.
  state_->changed.wait_for(lock, timeout, [&] { return static_cast<bool>(state_->err); });
  return state_->err;
}

namespace {

std::shared_ptr<Context::State> attachChild(const std::shared_ptr<Context::State>& parent) {
  auto child = std::make_shared<Context::State>();
  if (!parent) return child;
  Error parentErr;
  {
    std::lock_guard<std::mutex> lock(parent->mu);
    parentErr = parent->err;
    if (!parentErr) {
      // Drop references to children that are gone, so long-lived parents stay small.
      std::erase_if(parent->children, [](const std::weak_ptr<Context::State>& w) { return w.expired(); });
      parent->children.push_back(child);
    }
  }
  // A parent already cancelled has given up its list and would not reach a new child, so the child
  // takes the error directly.
  if (parentErr) child->cancel(parentErr);
  return child;
}

}  // namespace

std::pair<Context, std::function<void()>> withCancel(const Context& parent) {
  auto state = attachChild(parent.state_);
  // Weak, so that keeping the cancel function does not keep the state and its pipe open.
  std::weak_ptr<Context::State> weak = state;
  return {Context(state), [weak] {
            if (auto s = weak.lock()) s->cancel(ErrCanceled);
          }};
}

}  // namespace qh
