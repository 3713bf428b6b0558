#pragma once
// A Logger that keeps every line, "I: " or "W: " in front.

#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"

namespace qh::testing {

class RecordingLogger : public Logger {
 public:
  void info(const std::string& m) override { add("I: " + m); }
  void warn(const std::string& m) override { add("W: " + m); }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace qh::testing
