#pragma once
// Cancellation context: passed explicitly to everything that blocks.
// A context is cancelled by its cancel function, by its parent, or when its
// deadline passes; err() then tells which, and waitFd() becomes readable.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace qh {

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The empty context: never cancelled. A default-made context is the same.
  Context() = default;
  static Context background();

  // Empty when still running; ErrCanceled or ErrDeadlineExceeded once done.
  Error err() const;
  bool done() const { return static_cast<bool>(err()); }

  // A descriptor that becomes readable when the context is done, for poll();
  // -1 for the background context, which never is.
  int waitFd() const;

  std::optional<Clock::time_point> deadline() const;

  // Waits up to timeout for the context to be done; returns err() after.
  Error waitFor(std::chrono::milliseconds timeout) const;

  struct State;

 private:
  friend std::pair<Context, std::function<void()>> withCancel(const Context&);
  friend std::pair<Context, std::function<void()>> withTimeout(const Context&, std::chrono::milliseconds);
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A child context and the function that cancels it (safe to call often and
// from any thread).
std::pair<Context, std::function<void()>> withCancel(const Context& parent);
std::pair<Context, std::function<void()>> withTimeout(const Context& parent, std::chrono::milliseconds timeout);

}  // namespace qh
