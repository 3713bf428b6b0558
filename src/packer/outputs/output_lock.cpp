// The lock of an output folder (and of the application folder) for one run.
#include "packer/outputs/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/temp_names.h"
#include "util/files.h"

namespace qh::packer::outputs {

namespace {

// Whether the descriptor still holds the file at path: a run that ends
// removes its lock file, and a lock taken on a removed file guards nothing.
bool stillAt(int fd, const std::string& p) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(p.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

Result<UniqueFd> lockFolder(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", dir, errno);
  int locked;
  while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked == 0) return fd;
  if (errno == EWOULDBLOCK) return errorf("another quillhaven run is using %s", dir);
  return pathError("lock", dir, errno);
}

}  // namespace

Result<OutputLock> OutputLock::acquire(const std::string& outputDir, const std::string& appDir, const Context& ctx) {
  UniqueFd appFd;
  if (!appDir.empty()) {
    auto locked = lockFolder(appDir);
    if (!locked.ok()) return locked.error();
    appFd = std::move(locked.value());
  }
  if (Error err = util::ensureDir(outputDir, ctx)) return errorf("create output directory: %w", err);
  std::string lockPath = path::join(outputDir, kOutputLockFileName);
  for (int attempt = 0; attempt < 100; attempt++) {
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid()) return pathError("open", lockPath, errno);
    int locked;
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return errorf("another quillhaven run is using %s", outputDir);
      return pathError("lock", lockPath, errno);
    }
    if (!stillAt(fd.get(), lockPath)) continue;
    removeDeadTemporaries(outputDir);
    return OutputLock(lockPath, std::move(fd), std::move(appFd));
  }
  return errorf("another quillhaven run is using %s", outputDir);
}

OutputLock::~OutputLock() {
  // Removed while still held, so a run that opens it now sees a removed
  // file and starts over with a new one.
  if (fd_.valid()) ::unlink(path_.c_str());
}

}  // namespace qh::packer::outputs
