#pragma once
// A Logger that keeps every message, safe to use from several threads.
//
//   logger.lines()     every message in order, "I: " or "W: " in front
//   logger.infos()     the info messages alone
//   logger.warnings()  the warnings alone

#include <mutex>
#include <string>
#include <vector>

#include "base/logger.h"

namespace qh::testing {

class RecordingLogger : public Logger {
 public:
  void info(const std::string& message) override { add("I: ", message); }
  void warn(const std::string& message) override { add("W: ", message); }

  std::vector<std::string> lines() const { return select(""); }
  std::vector<std::string> infos() const { return select("I: "); }
  std::vector<std::string> warnings() const { return select("W: "); }

 private:
  void add(const char* kind, const std::string& message) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(kind + message);
  }
  // The lines of one kind without their prefix, or every line whole.
  std::vector<std::string> select(const std::string& kind) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (kind.empty()) return lines_;
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      if (line.starts_with(kind)) out.push_back(line.substr(kind.size()));
    }
    return out;
  }

  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace qh::testing
