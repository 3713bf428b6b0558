#pragma once
// Finding an executable the way a shell would, minus the security hole:
// PATH entries that are empty or relative (the working directory) are
// skipped, and a hit must be a regular file with an execute bit.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh {

// A name containing "/" is checked as it stands; any other name is searched
// in the folders of PATH. Fails with
// `executable "name" not found in PATH`.
Result<std::string> lookPath(std::string_view name);

// The same search in the given PATH value.
Result<std::string> lookPathIn(std::string_view name, std::string_view pathList);

// A regular file (links followed) with at least one execute bit.
bool isExecutableFile(const std::string& path);

}  // namespace qh
