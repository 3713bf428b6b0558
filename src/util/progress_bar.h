#pragma once
// A byte-progress display redrawn in place on one line:
//   description  42% [=========>                    ] (1.2 MB/2.9 MB, 3.4 MB/s) [1s:2s]
// Each redraw fits the terminal's width as it is then (see
// progress_layout.h), keeping room for the "^C" a terminal echoes beside
// it, and pads over what the previous one left up to that width, so it
// never wraps and leaves no stale characters. Safe to advance from several
// threads; it has its own lock. When the total is reached it writes one
// line break so later output starts on a new line.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/sink.h"
#include "util/live_line.h"
#include "util/progress_layout.h"

namespace qh::util {

class ProgressBar {
 public:
  // What the redraw interval, the rate and the times are measured with.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // With a live line, the bar attaches to it while it is up, so messages
  // printed through that line do not land on the bar's line.
  ProgressBar(TextSink& out, int64_t total, std::string description, ProgressBarStyle style, LiveLine* line = nullptr,
              Clock clock = std::chrono::steady_clock::now);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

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

  // For LiveLine: blank the line for a message, then draw again after it.
  void blankLine();
  void redraw();

 private:
  void draw(bool force);
  void writeBlank();
  std::string render(size_t columns) const;

  TextSink& out_;
  LiveLine* line_;
  const int64_t total_;
  const std::string description_;
  const ProgressBarStyle style_;
  const Clock clock_;
  const std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastDraw_{};
  mutable std::mutex mu_;
  int64_t current_ = 0;
  size_t drawnWidth_ = 0;  // characters on the line now
  bool finished_ = false;
};

// "1.2 MB" style byte figures for the display.
std::string progressBytes(int64_t bytes);

}  // namespace qh::util
