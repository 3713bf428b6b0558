#pragma once
// A file's modification time as one number, as records of file states keep
// it.

#include <sys/stat.h>

#include <cstdint>

namespace qh {

// Nanoseconds since the Unix epoch.
inline int64_t modTimeNanos(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace qh
