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
#include "base/logger.h"
#include "config/project_resolved.h"
#include "packer/inputs/never_packed.h"
#include "packer/types.h"

namespace qh::packer {

// How the links inside a source folder enter the layout: as the links
// themselves (each must then lead to a file of the folder by a relative
// path), or as the files they lead to.
enum class FolderLinks { carried, followed };

// One ExtraFile per file of the entries, in entry order and, inside a
// folder, in lexical walk order. Links inside a folder are recorded as
// links, or as the files they lead to (taken). prefix is "" or "package".
Result<std::vector<ExtraFile>> expandExtraPaths(const std::vector<config::ResolvedExtraPathConfig>& entries,
                                                std::string_view prefix, FolderLinks taken = FolderLinks::carried);

// The user's extras of a build: package.extraFiles at the package root and
// package.extraResources under "package/", without the files never packed
// (one warning on logger names those). The links in their folders are
// followed where the setup layout takes the bytes a link leads to
// (setupLayoutCarriesLinks). Errors say which list failed to expand.
struct UserExtras {
  std::vector<ExtraFile> root;
  std::vector<ExtraFile> pkg;
};
Result<UserExtras> expandUserExtras(const config::ResolvedPackageConfig& package, const NeverPacked& never,
                                    Logger& logger);

// Claims every destination (cleanPackagePath), and every folder on the way
// to one, by its lower-cased form: the application files under "package/",
// the reserved "app.dat" and "settings.json", then the extras in order. The
// first repeat fails, but for a folder claimed again in the same spelling:
// Windows holds a file and a folder, or two spellings of one folder, as one
// name.
Error ensureUpdateExtraFileConflicts(std::span<const std::string> files, const std::vector<ExtraFile>& extras);

}  // namespace qh::packer
