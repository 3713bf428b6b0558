// The lock of an output folder (and of the application folder) for one run.
#include "packer/outputs/output_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/temp_names.h"
#include "base/trusted_folder.h"
#include "packer/cache/pack_cache.h"
#include "packer/outputs/output_record.h"

namespace qh::packer::outputs {

namespace {

bool sameFolder(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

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

// The lock of dir, taken without waiting.
Result<FileLock> lockFileIn(const std::string& dir) {
  Result<FileLock> lock = FileLock::acquire(path::join(dir, kOutputLockFileName), LockWait::no);
  if (!lock.ok() && is(lock.error(), ErrLockHeld)) return errorf("another quillhaven run is using %s", dir);
  return lock;
}

// Removes the folders a run made for its output folder, deepest first,
// while they are empty: another run may have begun to use one.
void removeEmptyFolders(const std::vector<std::string>& deepestFirst) {
  for (const std::string& dir : deepestFirst) {
    if (::rmdir(dir.c_str()) != 0) break;
  }
}

}  // namespace

OutputLock::~OutputLock() {
  output_.reset();
  removeEmptyFolders(made_);
}

bool mayWriteIn(const std::string& dir) { return ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0; }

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
  std::optional<FileLock> app;
  if (!targetDir.empty() && mayWriteIn(targetDir) && !sameFolder(targetDir, outputDir)) {
    auto locked = lockFileIn(targetDir);
    if (!locked.ok()) return locked.error();
    app.emplace(std::move(locked.value()));
  }
  std::vector<std::string> made;
  if (Error err = makeDirs(outputDir, 0755, ctx, made)) return errorf("create output directory: %w", err);
  std::reverse(made.begin(), made.end());
  auto locked = lockFileIn(outputDir);
  if (!locked.ok()) {
    removeEmptyFolders(made);
    return locked.error();
  }
  removeDeadTemporaries(outputDir);
  return OutputLock(std::move(locked.value()), std::move(app), std::move(made));
}

}  // namespace qh::packer::outputs
