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

// Whether name lies below folder, both such names.
bool inFolder(std::string_view name, std::string_view folder);

}  // namespace qh::packer::dir
