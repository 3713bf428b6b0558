#pragma once
// Where the files of a tool release lie in the release area: the metadata
// candidates of a version, architecture words, and asset paths.

#include <string>
#include <string_view>

#include "base/error.h"
#include "util/release_index.h"

namespace qh::selfupdate {

// amd64 for x64/amd64/x86_64, arm64 for arm64/aarch64, else trimmed and
// lower-cased.
std::string normalizeCLIArch(std::string_view arch);
// The folder name of an architecture: "x64", "arm64", or the word itself.
std::string buildCLIArchDirectory(std::string_view arch);

// "<version>/<platform>/<arch folder>/meta.json", "<version>/<platform>/meta.json"
// and "<version>/meta.json"; empty when a piece is empty.
std::string buildPlatformArchMetaPath(std::string_view version, std::string_view platform, std::string_view arch);
std::string buildPlatformMetaPath(std::string_view version, std::string_view platform);
std::string buildLegacyMetaPath(std::string_view version);

// The version and metadata path the release index names for platform and
// arch; an index without platforms gives its top-level version.
Result<util::LatestVersion> resolveLatestVersionAndMetaPath(const util::LatestInfo& latest, std::string_view platform,
                                                            std::string_view arch);

// The asset path below the release area: put under the version's folder
// unless it already starts with it; an http(s) address is kept as it is.
std::string resolveCLIAssetPath(std::string_view version, std::string_view path);

// True for text starting with "http://" or "https://".
bool isAbsoluteURL(std::string_view text);

}  // namespace qh::selfupdate
