#include "base/sink.h"

#include <cerrno>
#include <unistd.h>

namespace qh {

void FdSink::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

TextSink& stdoutSink() {
  static FdSink sink(1);
  return sink;
}

TextSink& stderrSink() {
  static FdSink sink(2);
  return sink;
}

}  // namespace qh
