#include "base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/path.h"
#include "base/syserror.h"

namespace qh {

namespace {

// 0, or the errno of the failed write.
int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return pathError("read", path, err);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Error writeFileAtomic(const std::string& target, std::string_view bytes, mode_t mode) {
  std::string temp = path::join(path::dir(target), "." + path::base(target) + ".tmp-XXXXXX");
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return pathError("open", target, errno);

  auto fail = [&](std::string_view op, int err) {
    ::unlink(temp.c_str());
    return pathError(op, target, err);
  };
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return fail("chmod", err);
  }
  if (int err = writeAll(fd, bytes)) {
    ::close(fd);
    return fail("write", err);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail("sync", err);
  }
  if (::close(fd) != 0) return fail("close", errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("rename", errno);
  return Error();
}

}  // namespace qh
