#pragma once
// The console line that a progress display redraws in place. Text printed
// while a display is up would be glued to it, so printing goes through
// here: the display's line is blanked first (cursor at its start), the text
// written, and the display drawn again below it.

#include <mutex>
#include <string_view>

#include "base/sink.h"

namespace qh::util {

class ProgressBar;

class LiveLine {
 public:
  void attach(ProgressBar* bar);
  // Nothing happens unless bar is the one attached.
  void detach(ProgressBar* bar);
  void print(TextSink& sink, std::string_view text);

 private:
  std::mutex mu_;
  ProgressBar* bar_ = nullptr;
};

}  // namespace qh::util
