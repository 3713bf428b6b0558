#pragma once
// The names the artifact templates give, checked before anything is built:
// each is a valid file name of at most 255 bytes that Windows can hold, no
// two are the same, and none takes the place of the project file, the
// latest feed or a file the tool keeps in the output folder. The packers'
// own names, made of the package name and the version, must be names
// Windows can hold too.

#include <string>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer {

// Errors name the template key, the template and the clashing file, e.g.
// "package.manifestArtifactName "quillhaven" names /app/quillhaven.json,
// the project file"; a name Windows cannot hold, "package.artifactName
// "con" gives "con.exe", which cannot exist on Windows: <why>".
Error checkArtifactNames(const BuildConfig& cfg, const std::string& setupTarget);

}  // namespace qh::packer
