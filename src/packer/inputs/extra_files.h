#pragma once
// Extra files: package.extraFiles (at the package root) and
// package.extraResources (under "package/") expanded into one ExtraFile per
// file, and the check that no two things in the update package claim the
// same destination.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/project_resolved.h"
#include "packer/types.h"

namespace qh::packer {

// One ExtraFile per file of the entries, in entry order and, inside a
// folder, in lexical walk order. Links inside a folder are recorded, never
// followed. prefix is "" or "package".
Result<std::vector<ExtraFile>> expandExtraPaths(const std::vector<config::ResolvedExtraPathConfig>& entries,
                                                std::string_view prefix);

// Claims every destination, and every folder on the way to one, by its
// lower-cased form: the application files under "package/", the reserved
// "app.dat" and "settings.json", then the extras in order. The first repeat
// fails, but for a folder claimed again in the same spelling: Windows
// holds a file and a folder, or two spellings of one folder, as one name.
Error ensureUpdateExtraFileConflicts(std::span<const std::string> files, const std::vector<ExtraFile>& extras);

// '\' turned into '/', trimmed, one leading '/' removed.
std::string normalizeExtraRelPath(std::string_view path);

}  // namespace qh::packer
