#pragma once
// An advisory lock on a file of the tool's (created 0600, so no one else can
// open it to hold it), held as long as the FileLock lives and released by
// the kernel when its holder dies, so a lock is never stale. The file is
// removed while still held when the lock is given up; a run that opened it
// meanwhile then finds it removed and starts over with a new one.

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh {

// The cause when a lock taken without waiting is held by another process.
extern const Error ErrLockHeld;

enum class LockWait { no, untilFree };

class FileLock {
 public:
  // Takes the lock at path, creating the file. With LockWait::no a lock
  // held elsewhere fails with ErrLockHeld; with LockWait::untilFree it waits
  // for the holder to give it up. A lock file of another user is refused
  // ("cannot use <path> as the lock: it is owned by another user"); one that
  // others could open is replaced.
  static Result<FileLock> acquire(const std::string& path, LockWait wait);

  FileLock(FileLock&& other) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  FileLock(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;  // the lock lasts as long as the descriptor
};

}  // namespace qh
