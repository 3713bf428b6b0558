#pragma once
// What one build carries from stage to stage.

#include <string>
#include <vector>

#include "packer/types.h"

namespace qh::packer {

// Not copied or moved: identities holds files and linkedFiles by reference.
struct BuildInputs {
  BuildInputs() = default;
  BuildInputs(const BuildInputs&) = delete;
  BuildInputs& operator=(const BuildInputs&) = delete;

  // The application files, relative to the application folder, in walk
  // order; the one table of their names, which every stage indexes.
  std::vector<std::string> files;
  // The files as the update package takes them: links to folders followed
  // (followFolderLinks), and those found below such links.
  std::vector<std::string> updateFiles, linkedFiles;
  std::string launcherPath, launcherName;
  std::string updaterPath, updaterName;
  std::string iconPath;
  // Of the launcher and the updater as the bundle gave them, before any edit.
  std::string launcherSHA256, updaterSHA256;
  std::vector<ExtraFile> baseExtraFiles;
  std::vector<ExtraFile> extraRootFiles;   // package.extraFiles
  std::vector<ExtraFile> extraPkgFiles;    // package.extraResources, under "package/"
  std::vector<ExtraFile> deltaExtraFiles;  // base, then root, then pkg
  std::vector<ExtraFile> setupUserExtras;  // root, then pkg
  std::string cacheSigBefore, cacheSigAfter;
  // The application files (by the names in files and linkedFiles) and the
  // user's extra files as collected.
  SourceIdentities identities;
};

}  // namespace qh::packer
