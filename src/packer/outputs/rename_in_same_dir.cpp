// Renaming an artifact in its folder, never over a build input.
#include "packer/outputs/rename_in_same_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "util/files.h"

namespace qh::packer::outputs {
namespace {

// Device and inode together identify a file whatever path led to it, so two hard links to one file
// count as the same.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The protected input that replacing dest would destroy, or empty.
std::string threatenedInput(const std::string& dest, const struct stat& destInfo,
                            const ProtectedPaths& protectedPaths) {
  // An input is threatened in two ways: it is the same file as dest under whatever name, or its
  // place is dest or lies below it. With the folder /out/App-v1 as dest, the input
  // /out/App-v1/icon.png is found by the second test.
  std::string destPhysical = physicalPath(dest);
  bool destIsFolder = S_ISDIR(destInfo.st_mode);
  auto threatened = [&](const std::string& input) {
    if (isBlank(input)) return false;
    struct stat inputInfo;
    if (::lstat(input.c_str(), &inputInfo) == 0 && sameFile(inputInfo, destInfo)) return true;
    std::string inputPhysical = physicalPath(input);
    return inputPhysical == destPhysical || (destIsFolder && inputPhysical.starts_with(destPhysical + "/"));
  };
  // names may be null, which means there are no application files to protect; its entries are
  // relative to targetDir, unlike those in paths.
  if (protectedPaths.names) {
    for (const std::string& name : *protectedPaths.names) {
      std::string input = path::join(protectedPaths.targetDir, name);
      if (threatened(input)) return input;
    }
  }
  for (const std::string& input : protectedPaths.paths) {
    if (threatened(input)) return input;
  }
  return "";
}

// Leaves the name dest free for the move, or fails. The checks for protected inputs and for a
// folder in a file's way come before the first removal, so a refusal leaves dest untouched.
Error clearDestination(const std::string& source, const struct stat& sourceInfo, const std::string& dest,
                       const ProtectedPaths& protectedPaths) {
  struct stat destInfo;
  if (::lstat(dest.c_str(), &destInfo) != 0) {
    return errno == ENOENT ? Error() : pathError("lstat", dest, errno);
  }
  // Another name of the artifact itself, such as a case-only change on a
  // case-insensitive file system: the move alone does it.
  if (sameFile(sourceInfo, destInfo)) return {};
  std::string input = threatenedInput(dest, destInfo, protectedPaths);
  if (!input.empty()) return errorf("refusing to replace %s: it holds the build input %s", dest, input);
  if (S_ISDIR(destInfo.st_mode)) {
    if (!S_ISDIR(sourceInfo.st_mode)) return errorf("refusing to replace the folder %s with the file %s", dest, source);
    std::error_code ec;
    std::filesystem::remove_all(dest, ec);
    if (ec) return pathError("remove", dest, ec.value());
    return {};
  }
  // ENOENT is accepted because dest may have vanished since the lstat above, and a free name is
  // all that is wanted.
  if (::unlink(dest.c_str()) != 0 && errno != ENOENT) return pathError("remove", dest, errno);
  return {};
}

Error moveArtifact(const std::string& source, const struct stat& sourceInfo, const std::string& dest) {
  if (::rename(source.c_str(), dest.c_str()) == 0) return {};
  Error moveError = pathError("rename", source, errno);
  // Only a file has the fallback of copy and delete; for a folder the error of the rename is
  // final.
  if (S_ISDIR(sourceInfo.st_mode)) return moveError;
  if (Error err = util::copyFile(source, dest)) return err;
  // The source goes only after the copy has succeeded, so a failed copy still leaves the artifact
  // under its old name.
  if (::unlink(source.c_str()) != 0) return pathError("remove", source, errno);
  return {};
}

}  // namespace

// Resolves the parent folder alone, so p need not exist yet and a link at p stands for itself. If
// the parent cannot be resolved, the absolute path is returned as it is.
std::string physicalPath(const std::string& p) {
  std::string absolute = path::absolute(p);
  char resolved[PATH_MAX];
  if (!::realpath(path::dir(absolute).c_str(), resolved)) return absolute;
  return path::join(resolved, path::base(absolute));
}

std::string resolvedPath(const std::string& p) {
  char resolved[PATH_MAX];
  return ::realpath(p.c_str(), resolved) ? std::string(resolved) : path::absolute(p);
}

// Returns the path the artifact has afterwards, which is the given one when the new name is blank
// or names the same path.
Result<std::string> renameInSameDir(const std::string& artifact, const std::string& newNameText,
                                    const ProtectedPaths& protectedPaths) {
  std::string newName = trim(newNameText);
  if (newName.empty()) return artifact;
  // Refusing separators, and "." and ".." below, keeps dest a direct entry of the artifact's own
  // folder.
  if (newName.find_first_of("/\\") != std::string::npos) {
    return errorf("target filename must not contain path separators: %q", newName);
  }
  if (newName == "." || newName == "..") return errorf("invalid target filename: %q", newName);
  std::string folder = path::dir(artifact);
  std::string dest = path::join(folder, newName);
  if (dest == path::clean(artifact)) return artifact;

  struct stat sourceInfo;
  // Taken before anything is cleared, because clearDestination needs it to recognise dest as the
  // artifact itself, and moveArtifact to tell a folder from a file.
  if (::lstat(artifact.c_str(), &sourceInfo) != 0) return pathError("lstat", artifact, errno);
  if (Error err = clearDestination(artifact, sourceInfo, dest, protectedPaths)) return err;
  if (Error err = makeDirs(folder, 0755)) return err;
  if (Error err = moveArtifact(artifact, sourceInfo, dest)) return err;
  return dest;
}

}  // namespace qh::packer::outputs
