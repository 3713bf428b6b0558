#pragma once
// Addresses and names of the launcher bundles: the bundle base of a storage
// root, URL joining, versions and meta paths, and the platform keys of
// latest.json.

#include <string>
#include <string_view>
#include <vector>

namespace qh::resource {

inline constexpr const char* kBundlePlatform = "windows";
inline constexpr const char* kBundleArch = "x64";

// The storage root trimmed of white space and trailing slashes, without one
// trailing /launcher, /launcher-bundle or /launcher-runtime, followed by
// /launcher-bundle/.
std::string launcherBundleBaseURL(std::string_view storageRoot);

// base without trailing "/" (plus one "/" when anything is left), then rel
// without leading "/".
std::string joinURL(std::string_view base, std::string_view rel);

// Trimmed of white space, then of "/" at both ends.
std::string normalizeBundleVersion(std::string_view version);
bool isLatestVersion(std::string_view normalizedVersion);
bool isDevVersion(std::string_view normalizedVersion);

// The meta path a version names by itself, or "" when latest.json decides.
std::string normalizeBundleMetaPath(const std::string& version, const std::string& platform, const std::string& arch);

// The keys of latest.json tried for a platform and architecture.
std::vector<std::string> bundlePlatformKeys(const std::string& platform, const std::string& arch);

// The first "/"-separated segment, and everything before the last "/".
std::string firstSegment(std::string_view path);
std::string metaPathFolder(std::string_view metaPath);

}  // namespace qh::resource
