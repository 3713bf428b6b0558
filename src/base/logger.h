#pragma once
// The packaging engine's two-operation logging interface, in slot order
// Info then Warn. The console printer implements it; NopLogger drops all.

#include <string>

namespace qh {

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void info(const std::string& message) = 0;
  virtual void warn(const std::string& message) = 0;
};

class NopLogger : public Logger {
 public:
  void info(const std::string&) override {}
  void warn(const std::string&) override {}
};

}  // namespace qh
