#pragma once
// The setup-target vocabulary of package.targets: aliases, the targets this
// operating system builds, and the rule that exactly one is built.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::packer {

// Trimmed and lower-cased, aliases mapped ("" and "innosetup" → "inno",
// "unpacked" → "dir", "appx" → "msix", ...); unknown names pass through.
std::string normalizeSetupTargetName(std::string_view name);

// "dir", "zip", "msix" and "inno".
bool isSetupTargetSupportedOnCurrentOS(std::string_view target);

// The single canonical target of the configured list ("inno" for none).
Result<std::vector<std::string>> normalizeConfiguredSetupTargets(const std::vector<std::string>& targets);

Result<std::string> effectiveSetupTarget(const std::vector<std::string>& targets);

// Whether the setup layout of targets carries a link among the application
// files as the link itself ("dir", "zip", "msix"), rather than the bytes it
// leads to ("inno", as the update package does).
bool setupLayoutCarriesLinks(const std::vector<std::string>& targets);

// Whether it carries a link to a folder as the link too ("dir", "zip"),
// rather than the files below the folder under the link's path.
bool setupLayoutCarriesFolderLinks(const std::vector<std::string>& targets);

}  // namespace qh::packer
