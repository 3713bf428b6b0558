/*
 * Builds the package as a plain folder tree. pack checks the options, fills a staging folder with
 * the application files under "package/" and the extra files at their own relative paths, then
 * moves it to its final name. Both copy steps write through one LayoutDir handle and stop at the
 * first error, and an early return removes the staging folder.
 */
#include "packer/packers/dir/packer.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/temp_names.h"
#include "packer/packers/dir/copy_entry.h"
#include "packer/packers/dir/rel_path.h"

namespace qh::packer::dir {
namespace {

Error copyFiles(const Context& ctx, const PackOptions& options, const LayoutDir& layout) {
  const std::string packageDir = path::join(layout.path(), "package");
  for (const std::string& name : options.Files) {
    // Cancellation is noticed between files; a copy that has begun runs to its end.
    if (Error err = ctx.err()) return err;
    Result<std::string> rel = normalizeRelPath(name);
    if (!rel) return errorf("invalid target file path %q: %w", name, rel.error());
    if (!path::isWithin(layout.path(), path::join(packageDir, *rel)))
      return errorf("invalid target file path: %s", *rel);
    // "lib/a.so" is read from TargetDir/lib/a.so and written to package/lib/a.so in the layout.
    if (Error err = copyEntry(path::join(options.TargetDir, *rel), layout, "package/" + *rel, options.Identities)) {
      return errorf("failed to copy file %s: %w", *rel, err);
    }
  }
  return Error();
}

Error copyExtraFiles(const Context& ctx, const PackOptions& options, const LayoutDir& layout) {
  for (const ExtraFile& extra : options.ExtraFiles) {
    if (Error err = ctx.err()) return err;
    // An entry with either path blank is skipped without an error.
    if (isBlank(extra.Path) || isBlank(extra.RelPath)) continue;
    Result<std::string> rel = normalizeRelPath(extra.RelPath);
    if (!rel) return errorf("invalid extra file path %q: %w", extra.RelPath, rel.error());
    if (!path::isWithin(layout.path(), path::join(layout.path(), *rel)))
      return errorf("invalid extra file path: %s", *rel);
    // Extra files come after the application files and copyEntry replaces what it finds, so an
    // extra file at "package/a" takes the place of an application file "a".
    if (Error err = copyEntry(extra.Path, layout, *rel, options.Identities)) {
      return errorf("failed to copy extra file %s: %w", *rel, err);
    }
  }
  return Error();
}

}  // namespace

Error checkOptions(const PackOptions& options) {
  if (isBlank(options.TargetDir)) return newError("target directory must not be empty");
  if (isBlank(options.OutputDir)) return newError("output directory must not be empty");
  if (isBlank(options.AppName)) return newError("app name must not be empty");
  if (isBlank(options.AppVersion)) return newError("app version must not be empty");
  if (options.Files.empty() && options.ExtraFiles.empty()) return newError("no files to package");
  return Error();
}

std::string layoutFolderName(const PackOptions& options) {
  // "app" and "1.2" give "app-v1.2".
  return format("%s-v%s", options.AppName, options.AppVersion);
}

Result<PackageResult> DirPacker::pack(const Context& ctx, const PackOptions& options) {
  (void)logger_;
  if (Error err = checkOptions(options)) return err;
  // The folder is removed and recreated, so its name must be one plain
  // element of OutputDir, never a path that leads elsewhere.
  const std::string folder = layoutFolderName(options);
  // A version "1/2" would give "app-v1/2", two elements, and is refused. The "-v" in the middle
  // already rules out "." and "..", so looking for a slash is enough.
  if (folder.find('/') != std::string::npos) return errorf("invalid package folder name %q", folder);
  if (Error err = makeDirs(options.OutputDir, 0755)) return errorf("failed to create output directory: %w", err);
  const std::string layoutPath = path::join(options.OutputDir, folder);
  // The copies go into a separate folder, and layoutPath gets its new content only by the move,
  // after both copy steps have succeeded.
  auto made = makeHeldFolderBeside(layoutPath, 0755);
  if (!made.ok()) return errorf("failed to create output directory: %w", made.error());
  const std::string staging = made->first;
  // Declared before unfinished and so destroyed after it: the handle is still open while an
  // abandoned staging folder is being removed.
  const UniqueFd held = std::move(made->second);
  RemoveAllOnExit unfinished(staging);  // gone once it is in place
  Result<LayoutDir> layout = LayoutDir::open(staging);
  if (!layout) return errorf("failed to create output directory: %w", layout.error());
  if (Error err = copyFiles(ctx, options, *layout)) return err;
  if (Error err = copyExtraFiles(ctx, options, *layout)) return err;
  if (Error err = moveFolderIntoPlace(staging, layoutPath)) return errorf("failed to create output directory: %w", err);
  struct stat st {};
  if (::stat(layoutPath.c_str(), &st) != 0) {
    return errorf("failed to stat output directory: %w", pathError("stat", layoutPath, errno));
  }
  PackageResult result;
  result.Path = layoutPath;
  result.PackageType = PackageTypeFull;
  // This is the size stat gives for the folder itself, not the sum of the files in it.
  result.Size = st.st_size;
  return result;
}

}  // namespace qh::packer::dir
