/*
 * Tells whether a build signs and turns a list of signing targets into a set of canonical names,
 * in which aliases such as "exe" and "installer" become a single "setup".
 */
#include "packer/targets/sign_targets.h"

#include "base/strings.h"

namespace qh::packer {

bool signingEnabled(const config::ResolvedConfig& config) { return config.Signing && config.Signing->Enabled; }

std::string normalizeSignTarget(std::string_view target) {
  std::string name = trim(toLower(target));
  if (name == "app" || name == "appbundle" || name == "app-bundle") return "app";
  if (name == "setup" || name == "installer" || name == "exe" || name == "dmg") return "setup";
  if (name == "launcher" || name == "launcher.exe") return "launcher";
  if (name == "updater" || name == "updater.exe") return "updater";
  return name;
}

std::set<std::string> targetsSet(const std::vector<std::string>& configured, const std::vector<std::string>& defaults) {
  std::set<std::string> selected;
  // The defaults stand in only for an empty list. A list holding just a blank entry is not empty,
  // so it gives an empty set.
  for (const std::string& entry : configured.empty() ? defaults : configured) {
    std::string target = normalizeSignTarget(entry);
    if (!target.empty()) selected.insert(target);
  }
  return selected;
}

}  // namespace qh::packer
