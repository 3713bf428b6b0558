#include "util/progress_bar.h"

#include <algorithm>
#include <cstdint>

#include "base/display_width.h"
#include "base/format.h"
#include "util/terminal_width.h"

namespace qh::util {
namespace {

std::string shortDuration(double seconds) {
  if (seconds < 0) seconds = 0;
  auto s = static_cast<int64_t>(seconds + 0.5);
  if (s < 60) return format("%ds", s);
  if (s < 3600) return format("%dm%ds", s / 60, s % 60);
  return format("%dh%dm", s / 3600, s / 60 % 60);
}

// Columns a draw leaves free at the right of a known width: the last one,
// as a character written there makes some terminals wrap at once, and two
// for the "^C" a terminal echoes at the cursor on Ctrl+C, so that the echo
// stays on the bar's row, where the blank covers it.
constexpr size_t kEchoColumns = 2;
constexpr size_t kFreeColumns = kEchoColumns + 1;

size_t barColumns(size_t columns) {
  if (columns == 0) return 0;
  return columns > kFreeColumns ? columns - kFreeColumns : 1;
}

// The most characters a row takes now, blanks included; no limit when the
// width is unknown.
size_t rowLimit(size_t columns) { return columns == 0 ? SIZE_MAX : columns - 1; }

}  // namespace

std::string progressBytes(int64_t bytes) {
  static const char* units[] = {"B", "kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  return unit == 0 ? format("%d B", bytes) : format("%.1f %s", value, units[unit]);
}

ProgressBar::ProgressBar(TextSink& out, int64_t total, std::string description, ProgressBarStyle style, LiveLine* line,
                         Clock clock)
    : out_(out),
      line_(line),
      total_(std::max<int64_t>(total, 0)),
      description_(std::move(description)),
      style_(std::move(style)),
      clock_(std::move(clock)),
      started_(clock_()) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    draw(true);
  }
  if (line_) line_->attach(this);
}

ProgressBar::~ProgressBar() {
  if (line_) line_->detach(this);
}

void ProgressBar::add(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_ || n <= 0) return;
  current_ = std::min(total_, current_ + n);
  draw(current_ >= total_);
}

void ProgressBar::set(int64_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_ || value <= current_) return;
  current_ = std::min(total_, value);
  draw(current_ >= total_);
}

void ProgressBar::finish() {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  current_ = total_;
  draw(true);
}

void ProgressBar::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  finished_ = true;
  writeBlank();
}

int64_t ProgressBar::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_;
}

void ProgressBar::blankLine() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!finished_) writeBlank();
}

void ProgressBar::redraw() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!finished_) draw(true);
}

// On a terminal the blank also covers an echo beside the bar, and neither
// it nor a redraw's padding goes past the width the terminal has now: after
// the window narrowed, the old line is wider than a row.
void ProgressBar::writeBlank() {
  size_t columns = terminalColumns(out_);
  size_t covered = std::min(drawnWidth_ + (columns == 0 ? 0 : kEchoColumns), rowLimit(columns));
  out_.write(std::string("\r").append(covered, ' ').append("\r"));
  drawnWidth_ = 0;
}

void ProgressBar::draw(bool force) {
  auto now = clock_();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(65)) return;
  lastDraw_ = now;
  size_t columns = terminalColumns(out_);
  std::string shown = render(barColumns(columns));
  size_t width = displayWidth(shown);
  size_t covered = std::min(drawnWidth_, rowLimit(columns));
  std::string line = "\r" + shown + std::string(covered > width ? covered - width : 0, ' ');
  drawnWidth_ = width;
  if (current_ >= total_) {
    finished_ = true;
    line += "\n";
  }
  out_.write(line);
}

std::string ProgressBar::render(size_t columns) const {
  double fraction = total_ == 0 ? 1.0 : static_cast<double>(current_) / static_cast<double>(total_);
  double elapsed = std::chrono::duration<double>(clock_() - started_).count();
  double rate = elapsed > 0 ? static_cast<double>(current_) / elapsed : 0;
  double remaining = rate > 0 ? static_cast<double>(total_ - current_) / rate : 0;
  ProgressFigures figures{description_,
                          fraction,
                          progressBytes(current_),
                          progressBytes(total_),
                          progressBytes(static_cast<int64_t>(rate)),
                          shortDuration(elapsed),
                          shortDuration(remaining)};
  return layoutProgressLine(figures, style_, columns);
}

}  // namespace qh::util
