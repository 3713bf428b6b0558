#pragma once
// The runtime path of the application executable inside the package.

#include <string>

#include "base/error.h"

namespace qh::packer {

// "package/" and the executable's path relative to the target directory.
// An executable outside the target directory is refused.
Result<std::string> computeRelativeExecutable(const std::string& executable, const std::string& targetDir);

}  // namespace qh::packer
