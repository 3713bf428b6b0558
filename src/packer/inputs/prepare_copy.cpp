// The two copy steps of `prepare`: application files and extra files into
// the unpacked layout.
#include "packer/inputs/prepare_copy.h"

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/inputs/package_path.h"
#include "util/files.h"

namespace qh::packer {

// Stops at the first failure and leaves the files copied so far in dest. The names are joined as
// they come, with none of the checks that copyBuildExtraFiles makes on its destinations.
Error copyBuildFiles(const BuildConfig& cfg, const std::vector<std::string>& files, const std::string& dest) {
  if (Error err = makeDirs(dest, 0755)) return err;
  const std::string& target = cfg.Config.Package.Target;
  for (const std::string& file : files) {
    std::string destination = path::join(dest, file);
    std::string folder = path::dir(destination);
    // A name may hold folders: "lib/a.dll" needs dest/lib before the copy.
    if (Error err = makeDirs(folder, 0755)) return errorf("failed to create directory %s: %w", folder, err);
    if (Error err = util::copyFile(path::join(target, file), destination)) {
      return errorf("failed to copy file %s: %w", file, err);
    }
  }
  return {};
}

Error copyBuildExtraFiles(const std::string& root, const std::vector<ExtraFile>& extras) {
  for (const ExtraFile& extra : extras) {
    std::string cleaned = cleanPackagePath(extra.RelPath);
    // An extra without a destination is passed over silently, where checkedPackagePath would make
    // it an error. This test comes first, so "." never reaches the join with root.
    if (namesNothing(cleaned)) continue;
    if (leavesPackage(cleaned)) {
      return errorf("extra path destination is invalid: %s", extra.RelPath);
    }
    std::string destination = path::join(root, cleaned);
    if (Error err = makeDirs(path::dir(destination), 0755)) return err;
    if (Error err = util::copyFile(extra.Path, destination)) return err;
  }
  return {};
}

}  // namespace qh::packer
