/*
 * Takes an exclusive flock on a file in the output folder without waiting, then clears dead
 * temporaries there.
 */
#include "packer/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/temp_names.h"
#include "util/files.h"

namespace qh::packer {

Result<OutputLock> OutputLock::acquire(const std::string& outputDir) {
  if (Error err = util::ensureDir(outputDir)) return errorf("create output directory: %w", err);
  std::string lockPath = path::join(outputDir, kOutputLockFileName);
  // Without O_CLOEXEC a program started by exec would inherit the descriptor and could keep the
  // lock held after this run ends.
  UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd.valid()) return pathError("open", lockPath, errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return errorf("another quillhaven run is using %s", outputDir);
    return pathError("lock", lockPath, errno);
  }
  // Comes after the lock, so a refused run removes nothing from a folder in use.
  removeDeadTemporaries(outputDir);
  return OutputLock(std::move(fd));
}

}  // namespace qh::packer
