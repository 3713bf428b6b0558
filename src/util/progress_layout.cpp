/*
 * Fits one progress line by trial: whole candidate lines are composed and measured in terminal
 * cells, with fewer figures each time, and the first that fits is returned. Only when a full-width
 * bar with no figures is still too wide does it work out the cells left for the description, then
 * for the bar.
 */
#include "util/progress_layout.h"

#include <algorithm>

#include "base/display_width.h"
#include "base/format.h"

namespace qh::util {
namespace {

// Narrower than this, a description says nothing and a bar shows nothing.
constexpr size_t kShortestDescription = 10;
constexpr int kNarrowestBar = 5;

// The truncated product gives the filled part: 0.42 of width 30 is 12.6, so 12 done, one head and
// 17 rest. At fraction 1 all 30 are done and no head is drawn.
std::string drawBar(double fraction, const ProgressBarStyle& style, int width) {
  int filled = static_cast<int>(fraction * width);
  std::string bar = style.open;
  for (int i = 0; i < width; ++i) {
    if (i < filled)
      bar += style.done;
    else if (i == filled && filled < width)
      bar += style.head;
    else
      bar += style.rest;
  }
  return bar + style.close;
}

// The figures after the bar, fewer at each level: all, without the rate,
// without the times, none.
std::string figuresText(const ProgressFigures& f, int level) {
  switch (level) {
    case 0:
      return format(" (%s/%s, %s/s) [%s:%s]", f.done, f.total, f.rate, f.elapsed, f.remaining);
    case 1:
      return format(" (%s/%s) [%s:%s]", f.done, f.total, f.elapsed, f.remaining);
    case 2:
      return format(" (%s/%s)", f.done, f.total);
    default:
      return "";
  }
}

// The ellipsis takes one cell itself, so the text is cut to width - 1.
std::string shorten(const std::string& text, size_t width) {
  if (displayWidth(text) <= width) return text;
  if (width == 0) return "";
  return truncateToWidth(text, width - 1) + "\xe2\x80\xa6";
}

std::string compose(const std::string& description, double fraction, const ProgressBarStyle& style, int barWidth,
                    const std::string& figures) {
  return format("%s %3d%% %s%s", description, static_cast<int>(fraction * 100), drawBar(fraction, style, barWidth),
                figures);
}

}  // namespace

std::string layoutProgressLine(const ProgressFigures& figures, const ProgressBarStyle& style, size_t columns) {
  for (int level = 0; level <= 3; ++level) {
    std::string line = compose(figures.description, figures.fraction, style, style.width, figuresText(figures, level));
    if (columns == 0 || displayWidth(line) <= columns) return line;
  }
  size_t withoutDescription = displayWidth(compose("", figures.fraction, style, style.width, ""));
  size_t shortest = std::min(kShortestDescription, displayWidth(figures.description));
  // Sizes are unsigned, so the comparison keeps a narrow terminal from wrapping round to a huge
  // room.
  size_t room = columns > withoutDescription ? columns - withoutDescription : 0;
  std::string description = shorten(figures.description, std::max(room, shortest));
  if (room >= shortest) return compose(description, figures.fraction, style, style.width, "");

  // Composing with bar width 0 still counts the brackets. With the default style, 44 columns and a
  // 20-cell description, room is 6, the description is cut to 10 cells, the rest takes 18, and the
  // bar gets 26.
  size_t withoutBar = displayWidth(compose(description, figures.fraction, style, 0, ""));
  int barWidth = columns > withoutBar ? static_cast<int>(columns - withoutBar) : 0;
  std::string line = compose(description, figures.fraction, style, std::max(barWidth, kNarrowestBar), "");
  // The minimum bar width can push the line past columns, so it is cut here.
  return truncateToWidth(line, columns);
}

}  // namespace qh::util
