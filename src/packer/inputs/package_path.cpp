/*
 * Brings a name to one slash-separated form, relative to the package, and then tests it. The two
 * predicates compare text only, so they count on a name that cleanPackagePath has already been
 * through.
 */
#include "packer/inputs/package_path.h"

#include <algorithm>

#include "base/path.h"
#include "base/strings.h"

namespace qh::packer {

std::string cleanPackagePath(std::string_view name) {
  std::string slashed = path::toSlash(name);
  // Only one slash goes: "/bin/a" becomes "bin/a", while "//srv/a" stays rooted as "/srv/a" and
  // leavesPackage refuses it.
  if (!slashed.empty() && slashed.front() == '/') slashed.erase(0, 1);
  return slashed.empty() ? slashed : path::clean(slashed);
}

bool namesNothing(std::string_view cleaned) {
  std::string spaced(cleaned);
  std::replace(spaced.begin(), spaced.end(), '/', ' ');
  return cleaned == "." || isBlank(spaced);
}

bool leavesPackage(std::string_view cleaned) {
  return cleaned == ".." || cleaned.starts_with("../") || cleaned.starts_with("/");
}

Result<std::string> checkedPackagePath(std::string_view name, const PackagePathRefusals& refusals) {
  std::string cleaned = cleanPackagePath(name);
  if (namesNothing(cleaned)) return newError(refusals.empty);
  if (leavesPackage(cleaned)) return newError(refusals.leavesRoot);
  if (cleaned.find(':') != std::string::npos) return newError(refusals.hasColon);
  return cleaned;
}

}  // namespace qh::packer
