#pragma once
// Text sinks: where console text goes. Writes are unbuffered; write ignores
// a failure, writeChecked reports it.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh {

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
  // Sinks that cannot fail report nothing.
  virtual Error writeChecked(std::string_view text) {
    write(text);
    return Error();
  }
};

// Writes straight to a file descriptor (1 and 2 for the console).
class FdSink : public TextSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  void write(std::string_view text) override { (void)writeChecked(text); }
  // "write /dev/stdout: broken pipe" and the like.
  Error writeChecked(std::string_view text) override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Collects everything written; for tests and for composing text.
class StringSink : public TextSink {
 public:
  void write(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    text_.append(text);
  }
  std::string text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    text_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// Whether the sink writes to a terminal.
bool isTerminal(const TextSink& sink);

// The process's standard output and standard error.
TextSink& stdoutSink();
TextSink& stderrSink();

}  // namespace qh
