/*
 * Bounces a marker inside brackets by rewriting one terminal line from a carriage return. One
 * mutex covers the frame counter, the finished flag and the writes, so concurrent calls cannot mix
 * their output.
 */
#include "util/spinner.h"

#include "base/display_width.h"

namespace qh::util {
namespace {

constexpr int kWidth = 10;

// A marker that bounces across the width.
std::string frameText(int frame) {
  int span = 2 * (kWidth - 1);
  // With span 18, frame 9 lands on 9, frame 10 folds back to 8 and frame 18 restarts at 0, so
  // neither end is drawn twice in a row.
  int at = frame % span;
  if (at >= kWidth) at = span - at;
  std::string text(kWidth, ' ');
  text[static_cast<size_t>(at)] = '=';
  return "[" + text + "]";
}

}  // namespace

Spinner::Spinner(TextSink& out, std::string description) : out_(out), description_(std::move(description)) {
  std::lock_guard<std::mutex> lock(mu_);
  out_.write("\r" + description_ + " " + frameText(frame_));
}

void Spinner::advance() {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  out_.write("\r" + description_ + " " + frameText(++frame_));
}

void Spinner::finish() {
  std::lock_guard<std::mutex> lock(mu_);
  if (finished_) return;
  finished_ = true;
  size_t shown = displayWidth(description_) + 1 + kWidth + 2;
  out_.write(std::string("\r").append(shown, ' ').append("\r"));
}

}  // namespace qh::util
