/*
 * One mutex covers the attached bar and a whole print, so no bar can be attached or detached
 * between the blanking and the redraw.
 */
#include "util/live_line.h"

#include "util/progress_bar.h"

namespace qh::util {

void LiveLine::attach(ProgressBar* bar) {
  std::lock_guard<std::mutex> lock(mu_);
  bar_ = bar;
}

void LiveLine::detach(ProgressBar* bar) {
  std::lock_guard<std::mutex> lock(mu_);
  if (bar_ == bar) bar_ = nullptr;
}

void LiveLine::print(TextSink& sink, std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (bar_) bar_->blankLine();
  sink.write(text);
  if (bar_) bar_->redraw();
}

}  // namespace qh::util
