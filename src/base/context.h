#pragma once
// Cancellation context: passed explicitly to everything that blocks.
// A context is cancelled by its cancel function or by its parent; err() then
// tells so, and waitFd() becomes readable.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace qh {

extern const Error ErrCanceled;  // "context canceled"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The empty context: never cancelled. A default-made context is the same.
  Context() = default;
  static Context background();

  // Empty when still running; ErrCanceled once done.
  Error err() const;
  bool done() const { return static_cast<bool>(err()); }

  // A descriptor that becomes readable when the context is done, for poll();
  // -1 for the background context, which never is.
  int waitFd() const;

  // Waits up to timeout for the context to be done; returns err() after.
  Error waitFor(std::chrono::milliseconds timeout) const;

  struct State;

 private:
  friend std::pair<Context, std::function<void()>> withCancel(const Context&);
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A child context and the function that cancels it (safe to call often and
// from any thread).
std::pair<Context, std::function<void()>> withCancel(const Context& parent);

}  // namespace qh
