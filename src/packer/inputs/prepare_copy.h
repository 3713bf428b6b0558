#pragma once
// The two copy steps of `prepare`: application files and extra files into
// the unpacked layout.

#include <string>
#include <vector>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer {

// The listed files from Package.Target into dest.
Error copyBuildFiles(const BuildConfig& cfg, const std::vector<std::string>& files, const std::string& dest);
// The extras to their destinations below root.
Error copyBuildExtraFiles(const std::string& root, const std::vector<ExtraFile>& extras);

}  // namespace qh::packer
