// Reading file content: MD5 digests and plain copies. Both open only
// regular files, without blocking on a pipe or device first, and stream
// through one large buffer per thread.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/digest.h"
#include "base/format.h"
#include "base/regular_file.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "util/files.h"

namespace qh::util {

namespace {

constexpr size_t kBufferSize = 1 << 20;

// Each thread's first call allocates the buffer, and later calls on that thread reuse it. What one
// copy left in it is overwritten by the next, so the reference must not be kept as a result.
std::vector<char>& threadBuffer() {
  thread_local std::vector<char> buffer(kBufferSize);
  return buffer;
}

// Returns 0 or the errno of the failed write. One write may take fewer bytes than asked, so the
// loop moves on by what was taken: if 600 of 1000 bytes go out, the next call gets the last 400.
int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

// The digest comes back as 16 raw bytes, which the last step turns into 32 digits.
Result<std::string> calculateMD5(const std::string& path) {
  struct stat st {};
  Result<UniqueFd> file = openRegularFile(path, O_RDONLY, 0, st);
  if (!file.ok()) return errorf("failed to open file: %w", file.error());
  Result<std::string> digest = digestOpenFile(file->get(), path, Digest::Kind::MD5);
  if (!digest.ok()) return errorf("failed to compute MD5: %w", digest.error());
  return hexEncode(*digest);
}

std::string calculateMD5Bytes(std::string_view bytes) { return md5Hex(bytes); }

Error copyFile(const std::string& source, const std::string& destination) {
  struct stat sourceStat {};
  Result<UniqueFd> in = openRegularFile(source, O_RDONLY, 0, sourceStat);
  if (!in.ok()) return errorf("failed to open source file: %w", in.error());
  return copyOpenFile(in->get(), sourceStat, source, destination);
}

// Reads from input's current position and leaves it open for the caller. sourceStat must describe
// input itself, as the same-file check rests on it.
Error copyOpenFile(int input, const struct stat& sourceStat, const std::string& source,
                   const std::string& destination) {
  struct stat destinationStat {};
  // Opened without truncating first: truncating the source itself (through
  // another name or a link) would destroy the very data to be copied.
  Result<UniqueFd> out = openRegularFile(destination, O_WRONLY | O_CREAT, 0666, destinationStat);
  if (!out.ok()) return errorf("failed to create destination file: %w", out.error());
  UniqueFd output = std::move(*out);
  // Device and inode together identify a file under whatever name; an inode number alone can occur
  // again on another device. This has to come before the truncation.
  if (sourceStat.st_dev == destinationStat.st_dev && sourceStat.st_ino == destinationStat.st_ino) {
    return errorf("failed to create destination file: %w",
                  newError(format("%s is the same file as %s", destination, source)));
  }
  // Without this, copying 10 bytes over a 50-byte file would leave 40 old bytes at its end.
  if (::ftruncate(output.get(), 0) != 0) {
    return errorf("failed to create destination file: %w", pathError("truncate", destination, errno));
  }

  std::vector<char>& buffer = threadBuffer();
  for (;;) {
    ssize_t n = ::read(input, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorf("failed to copy file: %w", pathError("read", source, errno));
    if (n == 0) break;
    if (int err = writeAll(output.get(), buffer.data(), static_cast<size_t>(n))) {
      return errorf("failed to copy file: %w", pathError("write", destination, err));
    }
  }
  // Closed by hand because close can report a write error that came late, and a destructor could
  // not return it.
  if (int err = output.close()) return errorf("failed to copy file: %w", pathError("close", destination, err));
  return Error();
}

}  // namespace qh::util
