#include "util/direct_append.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/syserror.h"

namespace qh::util {
namespace {

bool aligned(uint64_t value) { return value % DirectAppend::kBlock == 0; }

}  // namespace

DirectAppend::DirectAppend(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  const int flags = ::fcntl(fd_, F_GETFL);
  direct_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
}

Error DirectAppend::write(std::string_view bytes) {
  if (Error err = writeDirect(bytes)) return err;
  return writeCached(bytes);
}

// Writes the whole blocks at the front of bytes straight to the disk, when
// they and the file's end are aligned, and leaves the rest in bytes.
Error DirectAppend::writeDirect(std::string_view& bytes) {
  while (direct_ && aligned(offset_) && aligned(reinterpret_cast<uintptr_t>(bytes.data())) && bytes.size() >= kBlock) {
    const size_t whole = bytes.size() / kBlock * kBlock;
    const ssize_t n = ::write(fd_, bytes.data(), whole);
    if (n < 0 && errno == EINTR) continue;
    // A file system may take direct writes at open and refuse them here.
    if (n < 0 && errno == EINVAL) break;
    if (n <= 0) return pathError("write", path_, n < 0 ? errno : EIO);
    offset_ += static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error DirectAppend::writeCached(std::string_view bytes) {
  if (!bytes.empty()) leaveDirect();
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return pathError("write", path_, n < 0 ? errno : EIO);
    offset_ += static_cast<uint64_t>(n);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

void DirectAppend::leaveDirect() {
  if (!direct_) return;
  direct_ = false;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
}

}  // namespace qh::util
