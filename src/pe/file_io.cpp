/*
 * Reads a file whole and replaces one by way of a temporary file, so that a reader opening the
 * path finds either the old content or the new. Failed system calls become errors that carry the
 * operation, the path and the system's text.
 */
#include "pe/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "base/path.h"

namespace qh::pe {
namespace {

Error systemError(std::string_view op, std::string_view path, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return errorf("%s %s: %s", std::string(op), std::string(path), text);
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int err = errno;
      ::close(fd);
      return systemError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Error replaceFile(const std::string& path, std::string_view bytes) {
  struct stat st {};
  // The file must already exist, because its mode is carried over to the replacement.
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  // The temporary file sits in the same folder because rename cannot cross file systems. mkstemp
  // fills in the X's in place, so pattern then holds the real name.
  std::string pattern = path::join(path::dir(path), "." + path::base(path) + ".tmp-XXXXXX");
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return systemError("create temporary file for", path, errno);
  // Takes the error number by value, so close and unlink cannot change what is reported.
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return systemError(op, pattern, err);
  };
  // mkstemp creates the file with owner-only access, so the mode has to be set; the mask drops the
  // file type bits.
  if (::fchmod(fd, st.st_mode & 07777) != 0) return fail("chmod", errno);
  for (size_t done = 0; done < bytes.size();) {
    // write may take fewer bytes than asked, so the loop goes on from what is done.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write", errno);
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so that a crash does not leave the path naming a file whose data
  // never reached the disk.
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    // The descriptor must not be closed a second time, so this path does not use fail.
    int err = errno;
    ::unlink(pattern.c_str());
    return systemError("close", pattern, err);
  }
  if (::rename(pattern.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(pattern.c_str());
    return systemError("rename", pattern, err);
  }
  return {};
}

}  // namespace qh::pe
