#pragma once
// The text of one progress line, fitted to a width:
//   description  42% [=========>                    ] (1.2 MB/2.9 MB, 3.4 MB/s) [1s:2s]
// When the whole line does not fit, the rate goes first, then the times,
// then the byte figures; then the description is shortened with "…", and
// last the bar narrows. A width too small even for that cuts the line.

#include <cstddef>
#include <string>

namespace qh::util {

struct ProgressBarStyle {
  int width = 30;
  std::string done = "=";
  std::string head = ">";
  std::string rest = " ";
  std::string open = "[";
  std::string close = "]";
};

struct ProgressFigures {
  std::string description;
  double fraction = 0;  // 0 to 1
  std::string done, total, rate;
  std::string elapsed, remaining;
};

// columns 0: no limit. Widths count terminal cells: a wide character takes two.
std::string layoutProgressLine(const ProgressFigures& figures, const ProgressBarStyle& style, size_t columns);

}  // namespace qh::util
