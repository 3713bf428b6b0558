/*
 * Reduces the configured setup targets to one canonical name and answers questions about the
 * layout from it. Entries are normalised, checked against the supported names and stripped of
 * repeats before they are counted, so the order of these steps decides which lists are accepted.
 */
#include "packer/targets/setup_targets.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"

namespace qh::packer {

std::string normalizeSetupTargetName(std::string_view name) {
  std::string target = toLower(trim(name));
  if (target.empty() || target == "inno" || target == "innosetup" || target == "default") return "inno";
  if (target == "dir" || target == "unpack" || target == "unpacked") return "dir";
  if (target == "msix" || target == "appx") return "msix";
  return target;
}

bool isSetupTargetSupportedOnCurrentOS(std::string_view target) {
  return target == "dir" || target == "zip" || target == "msix" || target == "inno";
}

Result<std::vector<std::string>> normalizeConfiguredSetupTargets(const std::vector<std::string>& targets) {
  if (targets.empty()) return std::vector<std::string>{"inno"};
  std::vector<std::string> distinct;
  for (const std::string& entry : targets) {
    std::string target = normalizeSetupTargetName(entry);
    if (!isSetupTargetSupportedOnCurrentOS(target)) {
      return errorf("package.targets contains unsupported target %q on current OS %s", entry, "windows");
    }
    // Aliases of one target collapse here: "msix" with "appx" leaves one entry and passes, while
    // "dir" with "zip" leaves two and fails below.
    if (std::find(distinct.begin(), distinct.end(), target) == distinct.end()) distinct.push_back(target);
  }
  if (distinct.size() > 1) {
    return errorf("package.targets currently supports exactly one target, got %v", distinct);
  }
  return distinct;
}

Result<std::string> effectiveSetupTarget(const std::vector<std::string>& targets) {
  auto normalized = normalizeConfiguredSetupTargets(targets);
  if (!normalized.ok()) return normalized.error();
  if (normalized->empty()) return std::string("inno");
  return normalized->front();
}

bool setupLayoutCarriesLinks(const std::vector<std::string>& targets) {
  // A list that is in error is answered as "inno", hence false; the error itself is not told here.
  return effectiveSetupTarget(targets).valueOr("inno") != "inno";
}

bool setupLayoutCarriesFolderLinks(const std::vector<std::string>& targets) {
  const std::string target = effectiveSetupTarget(targets).valueOr("inno");
  // "msix" is left out: it carries links to files but not links to folders.
  return target == "dir" || target == "zip";
}

}  // namespace qh::packer
