#pragma once
// An indeterminate progress display, ten characters wide, redrawn in place
// on one line and cleared when it finishes.

#include <mutex>
#include <string>

#include "base/sink.h"

namespace qh::util {

class Spinner {
 public:
  Spinner(TextSink& out, std::string description);
  ~Spinner() { finish(); }

  // Draws the next frame.
  void advance();
  // Clears the line; later calls do nothing.
  void finish();

 private:
  TextSink& out_;
  const std::string description_;
  std::mutex mu_;
  int frame_ = 0;
  bool finished_ = false;
};

}  // namespace qh::util
