#include "packer/packers/dir/rel_path.h"

#include "packer/inputs/package_path.h"

namespace qh::packer::dir {

Result<std::string> normalizeRelPath(std::string_view name) {
  std::string cleaned = cleanPackagePath(name);
  switch (packagePathFault(cleaned)) {
    case PackagePathFault::Empty:
      return newError("path is empty");
    case PackagePathFault::LeavesRoot:
      return newError("path escapes output directory");
    case PackagePathFault::HasColon:
      return newError("path must not contain drive letters or URLs");
    case PackagePathFault::None:
      break;
  }
  return cleaned;
}

bool inFolder(std::string_view name, std::string_view folder) {
  return name.size() > folder.size() && name[folder.size()] == '/' && name.substr(0, folder.size()) == folder;
}

}  // namespace qh::packer::dir
