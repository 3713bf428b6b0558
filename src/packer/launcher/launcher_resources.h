#pragma once
// The launcher's icon and version resources, stamped from the build.

#include <string>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer {

// Stamps the launcher with the build's icon and version resources.
Error customizeBuildLauncher(const BuildConfig& cfg, const std::string& launcherPath, const std::string& launcherName,
                             const std::string& iconPath);

}  // namespace qh::packer
