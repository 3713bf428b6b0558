#pragma once
// Destination names inside a package layout: normalised to clean relative
// '/'-separated paths, and checked to stay inside the layout folder.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::packer::dir {

// Backslashes become slashes, white space and one leading "/" go, the path
// is cleaned lexically. Empty or ".": "path is empty"; leaving the folder:
// "path escapes output directory"; a ":": "path must not contain drive
// letters or URLs".
Result<std::string> normalizeRelPath(std::string_view name);

// Whether target lies in or at base, both made absolute and cleaned; the
// comparison is byte for byte.
bool isWithin(std::string_view base, std::string_view target);

}  // namespace qh::packer::dir
