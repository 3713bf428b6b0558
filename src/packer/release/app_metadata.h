#pragma once
// app.dat: the run-time metadata that the launcher and the updater read
// from the root of an installed application.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer {

inline constexpr const char* kAppMetadataFileName = "app.dat";

struct AppMetadataOptions {
  std::string Dir;
  std::string CloudAppID;
  std::string Name;
  std::string ProductName;
  std::string AppID;
  std::string BundleID;
  std::string Language;
  std::string UpdateProvider;
  std::string UpdateURL;
  std::string UpdateMode;
  std::string Version;
  std::string ReleaseID;
  std::string Executable;
  std::vector<std::string> Args;
  std::vector<std::string> PreservePaths;
};

// The document's bytes: two-space indentation, no final line end, members
// in their fixed order, optional ones omitted when empty.
std::string encodeAppMetadata(const AppMetadataOptions& options);

// Writes Dir/app.dat (mode 0644) and returns its path.
Result<std::string> generateAppMetadata(const AppMetadataOptions& options);

// The options of a build, then GenerateAppMetadata into dir.
Result<std::string> generateBuildAppMetadata(const BuildConfig& cfg, const std::string& dir,
                                             const std::string& executable, const std::string& releaseID);

// The trimmed publish provider when it is "generic", "s3" or "github".
std::string resolveMetadataUpdateProvider(const BuildConfig& cfg);

// "manual" and "silent" stay (trimmed, lower-cased); anything else is "auto".
std::string normalizeUpdateMode(std::string_view mode);

}  // namespace qh::packer
