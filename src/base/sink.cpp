/*
 * Sends text straight to a file descriptor, looping until it is all written, and keeps one shared
 * sink each for standard output and standard error.
 */
#include "base/sink.h"

#include <unistd.h>
#include <cerrno>

#include <string>

#include "base/syserror.h"

namespace qh {

namespace {

std::string fdName(int fd) {
  if (fd == 1) return "/dev/stdout";
  if (fd == 2) return "/dev/stderr";
  return "/dev/fd/" + std::to_string(fd);
}

}  // namespace

Error FdSink::writeChecked(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("write", fdName(fd_), errno);
    // No progress is reported as EIO, since trying again could loop forever.
    if (n == 0) return pathError("write", fdName(fd_), EIO);
    text.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

TextSink& stdoutSink() {
  static FdSink sink(1);
  return sink;
}

TextSink& stderrSink() {
  static FdSink sink(2);
  return sink;
}

bool isTerminal(const TextSink& sink) {
  // Null for other kinds of sink, which are then no terminal.
  const auto* fd = dynamic_cast<const FdSink*>(&sink);
  return fd && ::isatty(fd->fd()) == 1;
}

}  // namespace qh
