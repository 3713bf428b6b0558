// The lock of an output folder (and of the application folder) for one run.
#include "packer/outputs/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/syserror.h"
#include "base/temp_names.h"
#include "base/trusted_folder.h"
#include "packer/cache/pack_cache.h"
#include "packer/outputs/output_record.h"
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

bool sameFolder(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

bool mayWriteIn(const std::string& dir) { return ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0; }

// Whether dir/name is another user's that dir, a shared folder, keeps for
// them; false when either is missing.
bool keptForAnotherUserIn(const std::string& dir, const std::string& name) {
  struct stat folder {
  }, entry{};
  return ::lstat(dir.c_str(), &folder) == 0 && ::lstat(path::join(dir, name).c_str(), &entry) == 0 &&
         keptForAnotherUser(folder, entry);
}

// A run replaces the lock, the record and the pack cache of its output
// folder. A shared folder that keeps one of them for another user would
// let it fail only at the end of its work, so it does not start.
Error refuseStateOfAnotherUser(const std::string& outputDir) {
  for (const char* name : {kOutputLockFileName, kOutputRecordFileName, kPackCacheFileName}) {
    if (keptForAnotherUserIn(outputDir, name))
      return errorf(
          "%s belongs to another user, and the shared folder %s lets no one else replace it: choose "
          "another output folder (--output)",
          path::join(outputDir, name), outputDir);
  }
  return Error();
}

// The lock file of dir, open and locked. Only this user can open it: anyone
// who could, read-only even, could lock it. One that an earlier run left
// open to others is replaced; one of another user is refused.
Result<UniqueFd> lockFileIn(const std::string& dir) {
  std::string lockPath = path::join(dir, kOutputLockFileName);
  for (int attempt = 0; attempt < 100; attempt++) {
    // Another user's lock in a shared folder is not even opened.
    if (keptForAnotherUserIn(dir, kOutputLockFileName))
      return errorf("cannot use %s as the lock: it is owned by another user", lockPath);
    Result<StateFile> file = openStateFile(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (!file.ok()) return file.error();
    if (!trustedOwner(file->info, {.rootToo = false})) {
      return errorf("cannot use %s as the lock: it is owned by another user", lockPath);
    }
    if ((file->info.st_mode & 077) != 0) {
      if (::unlink(lockPath.c_str()) != 0 && errno != ENOENT) return pathError("remove", lockPath, errno);
      continue;
    }
    int locked;
    while ((locked = ::flock(file->fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return errorf("another quillhaven run is using %s", dir);
      return pathError("lock", lockPath, errno);
    }
    if (stillAt(file->fd.get(), lockPath)) return std::move(file->fd);
  }
  return errorf("another quillhaven run is using %s", dir);
}

}  // namespace

Result<OutputLock> OutputLock::acquire(const std::string& outputDir, const std::string& targetDir, const Context& ctx) {
  if (Error err = refuseStateOfAnotherUser(outputDir)) return err;
  return lockFolders(outputDir, targetDir, ctx);
}

Result<OutputLock> OutputLock::acquireFolder(const std::string& dir) { return lockFolders(dir, "", Context()); }

Result<OutputLock> OutputLock::lockFolders(const std::string& outputDir, const std::string& targetDir,
                                           const Context& ctx) {
  // A folder this user cannot write to cannot be changed by a run of theirs
  // either; when the outputs go into the application folder, its lock is
  // the output folder's.
  std::optional<HeldLock> app;
  if (!targetDir.empty() && mayWriteIn(targetDir) && !sameFolder(targetDir, outputDir)) {
    auto locked = lockFileIn(targetDir);
    if (!locked.ok()) return locked.error();
    app.emplace(path::join(targetDir, kOutputLockFileName), std::move(locked.value()));
  }
  if (Error err = makeDirs(outputDir, 0755, ctx)) return errorf("create output directory: %w", err);
  auto locked = lockFileIn(outputDir);
  if (!locked.ok()) return locked.error();
  removeDeadTemporaries(outputDir);
  return OutputLock(HeldLock(path::join(outputDir, kOutputLockFileName), std::move(locked.value())), std::move(app));
}

OutputLock::HeldLock::~HeldLock() {
  if (fd.valid()) ::unlink(path.c_str());
}

}  // namespace qh::packer::outputs
