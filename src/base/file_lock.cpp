#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/syserror.h"
#include "base/trusted_folder.h"

namespace qh {

const Error ErrLockHeld = newError("the lock is held by another process");

namespace {

// Whether the descriptor still holds the file at path: a holder that is done
// removes its lock file, and a lock taken on a removed file guards nothing.
bool stillAt(int fd, const std::string& p) {
  struct stat held {
  }, named{};
  return ::fstat(fd, &held) == 0 && ::lstat(p.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// Whether the file at p is another user's that its folder, a shared one,
// keeps for them; false when either is missing.
bool keptForAnotherUserAt(const std::string& p) {
  struct stat folder {
  }, entry{};
  return ::lstat(path::dir(p).c_str(), &folder) == 0 && ::lstat(p.c_str(), &entry) == 0 &&
         keptForAnotherUser(folder, entry);
}

int lockDescriptor(int fd, LockWait wait) {
  int operation = wait == LockWait::no ? LOCK_EX | LOCK_NB : LOCK_EX;
  int locked;
  while ((locked = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return locked;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::string& path, LockWait wait) {
  for (int attempt = 0; attempt < 100; attempt++) {
    // Another user's lock in a shared folder is not even opened.
    if (keptForAnotherUserAt(path)) return errorf("cannot use %s as the lock: it is owned by another user", path);
    Result<StateFile> file = openStateFile(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!file.ok()) return file.error();
    if (!trustedOwner(file->info, {.rootToo = false})) {
      return errorf("cannot use %s as the lock: it is owned by another user", path);
    }
    if ((file->info.st_mode & 077) != 0) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return pathError("remove", path, errno);
      continue;
    }
    if (lockDescriptor(file->fd.get(), wait) != 0) {
      if (errno == EWOULDBLOCK) return ErrLockHeld;
      return pathError("lock", path, errno);
    }
    if (stillAt(file->fd.get(), path)) return FileLock(path, std::move(file->fd));
  }
  return ErrLockHeld;
}

FileLock::~FileLock() {
  if (fd_.valid()) ::unlink(path_.c_str());
}

}  // namespace qh
