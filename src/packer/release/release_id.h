#pragma once
// The release id: "sha256:" and the SHA-256 of a record stream naming the
// schema, the application, version, platform, update mode, executable,
// arguments, preserved paths and every packaged file with its size and
// content digest.

#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "packer/types.h"

namespace qh::packer {

struct ReleaseFileInput {
  std::string AbsPath;
  std::string RelPath;
};

struct ReleaseIDOptions {
  std::string AppID;
  std::string Version;
  std::string OS;
  std::string Arch;
  std::string UpdateMode;
  std::string Executable;
  std::vector<std::string> Args;
  std::vector<std::string> PreservePaths;
  std::vector<ReleaseFileInput> Files;
};

Result<std::string> computeReleaseID(const ReleaseIDOptions* options);

// The release id of a build: empty with OmitReleaseID, the trimmed given id
// when there is one, else computed over the extras and the collected files.
// A cancel of ctx stops the reading of the files, and is returned.
Result<std::string> computeBuildReleaseID(const Context& ctx, const BuildConfig& cfg, const std::string& targetDir,
                                          std::span<const std::string> files, const std::vector<ExtraFile>& extras,
                                          const std::string& executable);

// Lower-case hexadecimal SHA-256 of a regular file's content, read in
// pieces.
Result<std::string> calculateFileSHA256(const std::string& path);

}  // namespace qh::packer
