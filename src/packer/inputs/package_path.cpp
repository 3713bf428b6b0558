#include "packer/inputs/package_path.h"

#include "base/path.h"
#include "base/strings.h"

namespace qh::packer {

std::string cleanPackagePath(std::string_view name) {
  std::string slashed = path::toSlash(name);
  if (!slashed.empty() && slashed.front() == '/') slashed.erase(0, 1);
  return path::clean(slashed);
}

Result<std::string> checkedPackagePath(std::string_view name, const PackagePathRefusals& refusals) {
  std::string cleaned = cleanPackagePath(name);
  if (isBlank(cleaned) || cleaned == ".") return newError(refusals.empty);
  if (cleaned == ".." || cleaned.starts_with("../") || cleaned.starts_with("/")) return newError(refusals.leavesRoot);
  if (cleaned.find(':') != std::string::npos) return newError(refusals.hasColon);
  return cleaned;
}

}  // namespace qh::packer
