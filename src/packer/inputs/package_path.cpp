#include "packer/inputs/package_path.h"

#include "base/path.h"
#include "base/strings.h"

namespace qh::packer {

std::string cleanPackagePath(std::string_view name) {
  std::string slashed = path::toSlash(name);
  if (!slashed.empty() && slashed.front() == '/') slashed.erase(0, 1);
  return path::clean(slashed);
}

PackagePathFault packagePathFault(const std::string& cleaned) {
  if (isBlank(cleaned) || cleaned == ".") return PackagePathFault::Empty;
  if (cleaned == ".." || cleaned.starts_with("../") || cleaned.starts_with("/")) return PackagePathFault::LeavesRoot;
  if (cleaned.find(':') != std::string::npos) return PackagePathFault::HasColon;
  return PackagePathFault::None;
}

}  // namespace qh::packer
