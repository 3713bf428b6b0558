#pragma once
// The names the artifact templates give, checked before anything is built:
// each is a valid file name of at most 255 bytes, no two are the same, and
// none takes the place of the project file, the latest feed or a file the
// tool keeps in the output folder.

#include <string>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer {

// Errors name the template key, the template and the clashing file, e.g.
// "package.manifestArtifactName "quillhaven" names /app/quillhaven.json,
// the project file".
Error checkArtifactNames(const BuildConfig& cfg, const std::string& setupTarget);

}  // namespace qh::packer
