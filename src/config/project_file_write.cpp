#include "config/project_file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/temp_names.h"
#include "base/unique_fd.h"
#include "config/in_place_copy.h"

namespace qh::config {

namespace {

Result<std::string> readAll(int fd, const std::string& path) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// The write of a folder that allows no temporary file. The new bytes go
// over the old ones without truncating first, so on a failure (a full
// disk) the original bytes can be written back into blocks the file still
// holds. Before anything is touched both are copied to the temporary
// folder, from where the next read finishes a write that a kill stopped
// half way, and which the error names should writing the old bytes back
// fail too.
Error overwriteInPlace(const std::string& target, std::string_view data, FileOps& ops) {
  UniqueFd fd(open(target.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", target, errno);
  // Held until the copy is gone: a reader finishes only a write no one holds.
  if (::flock(fd.get(), LOCK_EX) != 0) return pathError("lock", target, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return pathError("stat", target, errno);
  Result<std::string> original = readAll(fd.get(), target);
  if (!original.ok()) return original.error();
  Result<InPlaceCopy> copy = InPlaceCopy::keep(info, *original, data);
  if (!copy.ok()) return errorf("keep a copy of %s before writing it in place: %w", target, copy.error());

  Error err = overwriteFromStart(ops, fd.get(), data, target);
  if (err) {
    if (Error restore = overwriteFromStart(ops, fd.get(), *original, target)) {
      return errorf("%w; writing its original content back failed too (%v), the original content is saved in %s", err,
                    restore, copy->originalPath());
    }
  }
  copy->drop();
  if (int closeErr = fd.close(); !err && closeErr != 0) err = pathError("close", target, closeErr);
  return err;
}

}  // namespace

Error overwriteFromStart(FileOps& ops, int fd, std::string_view data, const std::string& path) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return pathError("seek", path, errno);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ops.write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return pathError("write", path, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(data.size())) != 0) return pathError("truncate", path, errno);
  if (ops.fsync(fd) != 0) return pathError("sync", path, errno);
  return Error();
}

Error replaceFileContents(const std::string& path, std::string_view data, mode_t permissions, FileOps& ops) {
  std::string target = linkTarget(path);

  // Renaming would replace even a read-only file; refuse what we may not write.
  struct stat original {};
  bool exists = stat(target.c_str(), &original) == 0;
  if (exists) {
    int probe = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return pathError("open", target, errno);
    close(probe);
  }

  // What a run killed while writing here left.
  removeDeadTemporaries(path::dir(target));
  Result<AtomicFile> file = AtomicFile::create(target, permissions, ops);
  if (!file.ok()) {
    int err = errno;
    if (exists && (err == EACCES || err == EPERM)) return overwriteInPlace(target, data, ops);
    return file.error();
  }
  if (exists && (original.st_uid != geteuid() || original.st_gid != getegid())) {
    // Keep the owner when we are allowed to (root editing a user's file).
    if (fchown(file->fd(), original.st_uid, original.st_gid) != 0) { /* not permitted: keep ours */
    }
  }
  if (Error err = file->write(data)) return err;
  if (Error err = file->sync()) return err;
  if (Error err = file->commit()) return err;
  int dir = open(path::dir(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    close(dir);
  }
  return Error();
}

}  // namespace qh::config
