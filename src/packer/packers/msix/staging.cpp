/*
 * Fills the folder that makeappx packs and clears away an earlier package. copyPackageFiles
 * normalizes each destination path before joining it to the content root, then hands the copying
 * to copyEntry, which creates missing parent folders and treats links and regular files
 * differently. The first failure stops the work and leaves what was already copied in place, so
 * the caller has to discard the folder.
 */
#include "packer/packers/msix/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/dirs.h"
#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "packer/inputs/package_path.h"
#include "packer/packers/dir/copy_entry.h"
#include "util/files.h"

namespace qh::packer::msix {

Result<std::string> normalizeWindowsPackageRelPath(std::string_view raw) {
  return checkedPackagePath(
      raw,
      {.empty = "path is empty", .leavesRoot = "path escapes package root", .hasColon = "path escapes package root"});
}

Error copyEntry(const std::string& source, const std::string& destination, const SourceIdentities* identities) {
  struct stat st {};
  // lstat describes the link itself, which is what lets the branch below recreate it instead of
  // copying its target.
  if (::lstat(source.c_str(), &st) != 0) return pathError("lstat", source, errno);
  if (Error err = makeDirs(path::dir(destination), 0755)) return err;
  if (S_ISLNK(st.st_mode)) {
    // The text placed is the one checked: a link changed in between fails.
    Result<std::string> target = readLinkTarget(source);
    if (!target) return target.error();
    if (identities) {
      if (Error err = identities->checkLinkText(source, *target)) return err;
    }
    std::error_code ec;
    // symlink fails if the destination exists, so an old entry is removed first. The result of the
    // removal is ignored because a leftover entry makes symlink report the error.
    std::filesystem::remove(destination, ec);
    if (::symlink(target->c_str(), destination.c_str()) != 0) return pathError("symlink", destination, errno);
    return Error();
  }
  if (identities) {
    if (Error err = identities->check(source)) return err;
  }
  if (!S_ISREG(st.st_mode)) return errorf("unsupported file type: %s", dir::modeString(st.st_mode));
  if (Error err = util::copyFile(source, destination)) return err;
  // The second check catches a source that changed while it was being copied.
  return identities ? identities->check(source) : Error();
}

Error copyPackageFiles(const Context& ctx, const PackOptions& options, const std::string& contentRoot) {
  for (const std::string& file : options.Files) {
    if (Error err = ctx.err()) return err;
    Result<std::string> rel = normalizeWindowsPackageRelPath(file);
    if (!rel.ok()) return errorf("invalid target file path %q: %w", file, rel.error());
    // Application files go one level deeper than extra files: bin/app.exe lands in
    // package/bin/app.exe, while an extra file for docs/a.txt lands in docs/a.txt under the
    // content root.
    Error err =
        copyEntry(path::join(options.TargetDir, *rel), path::join(contentRoot, "package", *rel), options.Identities);
    if (err) return errorf("failed to copy file %s: %w", *rel, err);
  }
  for (const ExtraFile& extra : options.ExtraFiles) {
    if (Error err = ctx.err()) return err;
    // An extra file with a blank source or destination is skipped without an error, unlike an
    // empty application path, which fails.
    if (isBlank(extra.Path) || isBlank(extra.RelPath)) continue;
    Result<std::string> rel = normalizeWindowsPackageRelPath(extra.RelPath);
    if (!rel.ok()) return errorf("invalid extra file path %q: %w", extra.RelPath, rel.error());
    if (Error err = copyEntry(extra.Path, path::join(contentRoot, *rel), options.Identities)) {
      return errorf("failed to copy extra file %s: %w", *rel, err);
    }
  }
  return Error();
}

Error removeExisting(const std::string& target) {
  struct stat st {};
  // lstat also finds a link whose target is gone, and remove_all deletes the link rather than what
  // it points to.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error();
    return pathError("lstat", target, errno);
  }
  std::error_code ec;
  std::filesystem::remove_all(target, ec);
  if (ec) return pathError("remove", target, ec.value());
  return Error();
}

}  // namespace qh::packer::msix
