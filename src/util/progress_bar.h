#pragma once
// A byte-progress display redrawn in place on one line:
//   description  42% [=========>                    ] (1.2 MB/2.9 MB, 3.4 MB/s) [1s:2s]
// Safe to advance from several threads; it has its own lock. When the total
// is reached it writes one line break so later output starts on a new line.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/sink.h"

namespace qh::util {

struct ProgressBarStyle {
  int width = 30;
  std::string done = "=";
  std::string head = ">";
  std::string rest = " ";
  std::string open = "[";
  std::string close = "]";
};

class ProgressBar {
 public:
  ProgressBar(TextSink& out, int64_t total, std::string description, ProgressBarStyle style);

  // Advances by n bytes (never past the total).
  void add(int64_t n);
  // Moves to value bytes (never back, never past the total).
  void set(int64_t value);
  // Draws the finished state once, if it was not reached yet.
  void finish();
  // Blanks the line and leaves the cursor at its start, for a transfer that
  // failed; later calls and advances draw nothing.
  void clear();
  int64_t current() const;

 private:
  void draw(bool force);
  std::string render() const;

  size_t drawnWidth_ = 0;

  TextSink& out_;
  const int64_t total_;
  const std::string description_;
  const ProgressBarStyle style_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDraw_{};
  mutable std::mutex mu_;
  int64_t current_ = 0;
  bool finished_ = false;
};

// "1.2 MB" style byte figures for the display.
std::string progressBytes(int64_t bytes);

}  // namespace qh::util
