#pragma once
// The output folder, the target directory and the application files of a
// build; the builder and `prepare` call them in this order.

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

// The application files below Package.Target, filtered by source.files.
// The tool's own files among them are left out (withoutToolFiles); when
// earlier outputs were, an Info line on the logger says how many. Patterns
// that leave out the executable are refused; the files never packed
// (NeverPacked) are left out with a warning. A link among them that leads
// outside Package.Target, or to nothing, is refused (checkApplicationLinks),
// and where the setup layout carries links, one to a file it leaves out
// (checkLinkTargetsCarried).
Result<std::vector<std::string>> collectBuildFiles(const BuildConfig& cfg, Logger* logger = nullptr);

}  // namespace qh::packer
