#pragma once
// The steps that prepare a build's inputs: the output and target folders,
// the application files and the runtime path of the executable (the
// launcher, the updater and the icon are in launcher/). The builder calls
// them in its temporary folder; `prepare` calls them one by one and also
// uses the two copy steps.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "packer/types.h"

namespace qh::packer {

// Resolves the target directory into Package.Target; the executable must
// lie inside it.
Error resolveBuildTarget(BuildConfig& cfg);
// resolveBuildTarget, then creates OutputDir (not when the target fails).
Error prepareBuildOutput(BuildConfig& cfg);
Result<std::string> resolveBuildTargetDir(const std::string& executable, const std::string& target);

// The application files below Package.Target, filtered by source.files.
// The tool's own files among them are left out (withoutToolFiles); when
// earlier outputs were, an Info line on the logger says how many. Patterns
// that leave out the executable are refused; the files never packed
// (NeverPacked) are left out with a warning. A link among them that leads
// outside Package.Target, or to nothing, is refused (checkApplicationLinks).
Result<std::vector<std::string>> collectBuildFiles(const BuildConfig& cfg, Logger* logger = nullptr);

// "package/" and the executable's path relative to the target directory.
// An executable outside the target directory is refused.
Result<std::string> computeRelativeExecutable(const std::string& executable, const std::string& targetDir);

// `prepare` only: the listed files from Package.Target into dest, and the
// extras to their destinations below root.
Error copyBuildFiles(const BuildConfig& cfg, const std::vector<std::string>& files, const std::string& dest);
Error copyBuildExtraFiles(const std::string& root, const std::vector<ExtraFile>& extras);

}  // namespace qh::packer
