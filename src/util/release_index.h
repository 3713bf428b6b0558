#pragma once
// The "latest" documents (latest.json) of the static resource host: the
// newest version of a product per platform and architecture, and where its
// per-version metadata lies. Readers bring their own word for an
// architecture, their own platform keys and their own metadata paths.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::util {

struct ArchLatestInfo {
  std::string Version;
  std::string MetaPath;
  std::string UploadedAt;

  template <class V>
  void fields(V& v) {
    v("version", Version);
    v("meta_path", MetaPath);
    v("uploaded_at", UploadedAt);
  }
};

struct PlatformLatestInfo {
  std::string Version;
  std::string MetaPath;
  std::string UploadedAt;
  std::optional<std::map<std::string, ArchLatestInfo>> Arches;  // never an empty map
};

struct LatestInfo {
  std::string Version;
  std::string UploadedAt;
  // A platform written as null in the document has no entry value.
  std::map<std::string, std::optional<PlatformLatestInfo>> Platforms;

  template <class V>
  void fields(V& v) {
    v("version", Version);
    v("uploaded_at", UploadedAt);
    v("platforms", Platforms);
  }
};

// Reads a latest.json document. Platform entries are read leniently:
// architecture entries may sit in "arches" or directly beside "version".
Result<LatestInfo> parseLatestInfo(std::string_view text);

// Trimmed of white space, then of every leading and trailing "/".
std::string normalizeRelativePath(std::string_view text);
// The first "/"-separated element of the normalised path, trimmed.
std::string extractVersionFromMetaPath(std::string_view metaPath);

// "windows" or "linux" lower-cased; for "darwin" the caller's macOS name
// (or "darwin"); else "unsupported platform: %s".
Result<std::string> currentPlatform(std::string_view osName, std::string_view macName);
// Lower-cased; x64/amd64/x86_64 become x64Name (default "x64"), arm64 and
// aarch64 become "arm64".
std::string normalizeArch(std::string_view arch, std::string_view x64Name);

struct LatestLookup {
  // Maps an architecture word to the document's word; default trims and
  // lower-cases.
  std::function<std::string(std::string_view arch)> normalizeArch;
  // Builds the metadata path of (version, platform, arch) when an entry has none.
  std::function<std::string(const std::string& version, const std::string& platform, const std::string& arch)>
      buildMetaPath;
  // The platform keys to try for (platform, arch), in order; default the platform.
  std::function<std::vector<std::string>(const std::string& platform, const std::string& arch)> platformKeys;
  // A document without platforms may answer with its top-level version.
  bool allowTopLevel = false;
};

struct LatestVersion {
  std::string Version;
  std::string MetaPath;
};

Result<ArchLatestInfo> selectPlatformLatestInfo(const LatestInfo* latest, std::string_view platform,
                                                std::string_view arch, const LatestLookup& lookup);
Result<LatestVersion> resolveLatestVersionAndMetaPath(const LatestInfo* latest, std::string_view platform,
                                                      std::string_view arch, const LatestLookup& lookup);

}  // namespace qh::util
