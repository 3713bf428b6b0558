#pragma once
// Creating folders with all their missing parents.

#include <string>
#include <sys/types.h>

#include "base/error.h"

namespace qh {

// Like "mkdir -p": an existing folder is success; an existing non-folder,
// or a failure on the way, is "mkdir <path>: <reason>".
Error makeDirs(const std::string& path, mode_t mode);

// The working directory, or empty when it cannot be determined.
std::string workingDirectory();

// The running executable's path (/proc/self/exe), or empty when unknown.
std::string executablePath();

}  // namespace qh
