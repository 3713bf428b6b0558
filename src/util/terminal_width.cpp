/*
 * Tries several sources for the column count in turn, where 0 from one of them means no answer and
 * moves on to the next.
 */
#include "util/terminal_width.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qh::util {
namespace {

constexpr size_t kTerminalDefault = 80;

size_t columnsVariable() {
  const char* text = std::getenv("COLUMNS");
  if (!text) return 0;
  size_t value = 0;
  const char* end = text + std::strlen(text);
  auto parsed = std::from_chars(text, end, value);
  // The whole text has to be a number that fits: "120" gives 120, while "120x" and an empty value
  // give 0, like an unset variable.
  return parsed.ec == std::errc() && parsed.ptr == end ? value : 0;
}

}  // namespace

size_t terminalColumns(const TextSink& sink) {
  const auto* fdSink = dynamic_cast<const FdSink*>(&sink);
  if (!fdSink) return 0;
  struct winsize size {};
  if (::ioctl(fdSink->fd(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (size_t fromVariable = columnsVariable()) return fromVariable;
  return ::isatty(fdSink->fd()) == 1 ? kTerminalDefault : 0;
}

}  // namespace qh::util
