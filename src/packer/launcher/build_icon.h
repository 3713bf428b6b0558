#pragma once
// The icon of a build: the user's icon, else the built-in one, as the file
// icon.ico beside the launcher.

#include <string>

#include "base/error.h"
#include "base/logger.h"
#include "packer/types.h"

namespace qh::packer {

inline constexpr const char* kIconFileName = "icon.ico";

// The builder's icon step: the user's icon where it lies, else the
// built-in icon written as tempDir/icon.ico; empty when that fails too.
// Never fails the build.
std::string resolveBuildIcon(const BuildConfig& cfg, const std::string& tempDir, Logger& logger);
// The icon copied or written as folder/icon.ico (for `prepare`).
Result<std::string> prepareBuildIcon(const BuildConfig& cfg, const std::string& folder, Logger* logger);
// Writes the built-in icon to path with mode 0644.
Result<std::string> extractDefaultIcon(const std::string& path);

}  // namespace qh::packer
