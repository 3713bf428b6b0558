#include "config/project_file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/link_target.h"
#include "base/path.h"
#include "base/syserror.h"

namespace qh::config {

namespace {

Error writeAll(FileOps& ops, int fd, std::string_view data, const std::string& path) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ops.write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return pathError("write", path, n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  if (ops.fsync(fd) != 0) return pathError("sync", path, errno);
  return Error();
}

Error overwriteInPlace(const std::string& target, std::string_view data, FileOps& ops) {
  int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return pathError("open", target, errno);
  Error err = writeAll(ops, fd, data, target);
  if (close(fd) != 0 && !err) err = pathError("close", target, errno);
  return err;
}

}  // namespace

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

  Result<AtomicFile> file = AtomicFile::create(target, permissions, ops);
  if (!file.ok()) {
    int err = errno;
    if (exists && (err == EACCES || err == EPERM)) return overwriteInPlace(target, data, ops);
    return file.error();
  }
  if (exists && (original.st_uid != geteuid() || original.st_gid != getegid())) {
    // Keep the owner when we are allowed to (root editing a user's file).
    if (fchown(file->fd(), original.st_uid, original.st_gid) != 0) { /* not permitted: keep ours */ }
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
