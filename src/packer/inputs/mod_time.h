#pragma once
// A file's modification time as one number, as records of file states keep
// it.

#include <sys/stat.h>

#include <cstdint>

namespace qh::packer {

// Nanoseconds since the Unix epoch.
inline int64_t modTimeNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The whole seconds of such a time, as st_mtim.tv_sec holds them (rounded
// down, also before the epoch).
inline int64_t wholeSeconds(int64_t nanos) {
  int64_t seconds = nanos / 1000000000;
  return nanos % 1000000000 < 0 ? seconds - 1 : seconds;
}

}  // namespace qh::packer
