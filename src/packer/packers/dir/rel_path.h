#pragma once
// Destination names inside a package layout: normalised to clean relative
// '/'-separated paths.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::packer::dir {

// Backslashes become slashes, white space and one leading "/" go, the path
// is cleaned lexically. Empty or ".": "path is empty"; leaving the folder:
// "path escapes output directory"; a ":": "path must not contain drive
// letters or URLs".
Result<std::string> normalizeRelPath(std::string_view name);

}  // namespace qh::packer::dir
