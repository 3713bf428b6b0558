#pragma once
// The artifacts a hosted publish uploads. The update package and its
// manifest are moved into the build's temporary folder first, so that once
// the run is over only the setup artifact is left in the output folder.

#include <string>
#include <vector>

#include "base/error.h"
#include "packer/types.h"

namespace qh::cmd::publish {

struct PublishArtifact {
  std::string Path;
  std::string PackageType;  // "full" for the setup artifact, "update", "manifest"
};

// Moves the update package and the manifest into "publish-artifacts" below
// the result's temporary folder (one is made and recorded when it has none)
// and records their new paths.
Error stageTemporaryPublishArtifacts(packer::BuildResult& result);
// The file's new path in dir: renamed, else copied and removed. A blank path
// stays blank; a file already there stays.
Result<std::string> movePublishArtifactToTemp(const std::string& path, const std::string& dir);

// Setup, update, manifest, in that order, leaving out blank paths; each must
// be an existing file.
Result<std::vector<PublishArtifact>> collectPublishArtifactsFromPaths(const std::string& setup,
                                                                      const std::string& update,
                                                                      const std::string& manifest);

}  // namespace qh::cmd::publish
