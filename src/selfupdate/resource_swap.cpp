#include "selfupdate/resource_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/temp_names.h"
#include "selfupdate/zip_extract.h"

namespace qh::selfupdate {
namespace {

// Two renames where the file system cannot exchange two names: between
// them, for the time of one rename, there is no folder at target. A
// failure of the second puts the old folder back.
Error renameAside(const std::string& staged, const std::string& target, const std::string& aside) {
  if (::rename(target.c_str(), aside.c_str()) != 0) return pathError("rename", target, errno);
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::rename(aside.c_str(), target.c_str());
    return pathError("rename", staged, err);
  }
  return Error();
}

// Puts the staged folder at target in one step: the two names are
// exchanged, so target always names a whole folder, old or new, and the old
// content is left under the staged name. Where the file system cannot
// exchange names, two renames, and the old content is removed here.
Error swapIn(const std::string& staged, const std::string& target) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) return Error();
  int err = errno;
  if (err == ENOENT && ::rename(staged.c_str(), target.c_str()) == 0) return Error();
  if (err != EINVAL && err != ENOSYS) return pathError("rename", staged, err);
  std::string aside = temporaryPathFor(target);
  if (Error failed = renameAside(staged, target, aside)) return failed;
  RemoveAllOnExit removeOld(aside);
  return Error();
}

// The archive's files replace those of the same name; every other file of
// the old folder stays. The staged folder starts as a copy of the old one
// (links kept as links), so the old one is never written to.
Error copyCurrent(const std::string& current, const std::string& staged) {
  std::error_code err;
  if (!std::filesystem::is_directory(current, err)) return Error();
  std::filesystem::copy(current, staged,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, err);
  if (err) return errorf("failed to copy %s: %s", current, err.message());
  return Error();
}

}  // namespace

Error replaceResources(const std::string& archivePath, const std::string& resourceDir) {
  // What a link in the folder's place leads to may be anyone's folder, so
  // it is neither replaced nor read.
  struct stat current {};
  bool exists = ::lstat(resourceDir.c_str(), &current) == 0;
  if (exists && S_ISLNK(current.st_mode)) {
    return errorf("%s is a symbolic link; the folder it leads to is not replaced (remove the link to install there)",
                  resourceDir);
  }
  // A kill leaves the staged folder (after the swap: the old content) under
  // a temporary name that a later run removes here.
  removeDeadTemporaries(path::dir(resourceDir));
  auto made = makeHeldFolderBeside(resourceDir, 0755);
  if (!made.ok()) return errorf("failed to create staging directory: %w", made.error());
  const std::string staged = made->first;
  const UniqueFd held = std::move(made->second);
  RemoveAllOnExit removeStaged(staged);
  if (Error err = copyCurrent(resourceDir, staged)) return errorf("failed to stage resource directory: %w", err);
  if (Error err = extractZip(archivePath, staged)) return err;
  if (exists && S_ISDIR(current.st_mode) && ::chmod(staged.c_str(), current.st_mode & 07777) != 0) {
    return errorf("failed to stage resource directory: %w", pathError("chmod", staged, errno));
  }
  if (Error err = swapIn(staged, resourceDir)) return errorf("failed to replace resource directory: %w", err);
  return Error();
}

}  // namespace qh::selfupdate
