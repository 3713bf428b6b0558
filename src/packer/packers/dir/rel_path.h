#pragma once
// Destination names inside a package layout: normalised to clean relative
// '/'-separated paths.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::packer::dir {

// Backslashes become slashes, one leading "/" goes, the path is cleaned
// lexically; spaces are part of the names and stay. Empty or ".": "path is
// empty"; leaving the folder: "path escapes output directory"; a ":": "path
// must not contain drive letters or URLs".
Result<std::string> normalizeRelPath(std::string_view name);

}  // namespace qh::packer::dir
