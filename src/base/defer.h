#pragma once
// Actions that run when the scope ends, newest first, on every way out.

#include <functional>
#include <utility>
#include <vector>

namespace qh {

class Defer {
 public:
  Defer() = default;
  explicit Defer(std::function<void()> action) { add(std::move(action)); }
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() {
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) {
      if (*it) (*it)();
    }
  }

  // An empty action is ignored.
  void add(std::function<void()> action) { actions_.push_back(std::move(action)); }

 private:
  std::vector<std::function<void()>> actions_;
};

}  // namespace qh
