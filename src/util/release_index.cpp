/*
 * Decodes a latest document into platform and architecture entries, then answers lookups in it.
 * Decoding reaches readValue for the platform entries, which folds both places an architecture may
 * be written into one map. A lookup normalises the requested names first, picks a platform, then
 * an architecture, and falls back to the platform's own figures. resolveLatestVersionAndMetaPath
 * goes further and derives a missing version or path from the other.
 */
#include "util/release_index.h"

#include <set>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"

namespace qh::util {

namespace {

ArchLatestInfo normalized(const ArchLatestInfo& arch) {
  return {trim(arch.Version), normalizeRelativePath(arch.MetaPath), trim(arch.UploadedAt)};
}

// Either value is enough, because a version can be taken from the path and a path can be built
// from the version. An upload time alone doesn't count.
bool usable(const std::string& version, const std::string& metaPath) {
  return !trim(version).empty() || !normalizeRelativePath(metaPath).empty();
}
bool usable(const ArchLatestInfo& arch) { return usable(arch.Version, arch.MetaPath); }
bool usable(const PlatformLatestInfo& platform) { return usable(platform.Version, platform.MetaPath); }

// Keys that must not be taken for architecture names when a platform's members are scanned. Case
// is ignored, so "Version" is excluded too.
bool isPlatformMember(std::string_view key) {
  std::string name = toLower(trim(key));
  return name == "arches" || name == "version" || name == "meta_path" || name == "uploaded_at";
}

}  // namespace

// A platform entry is read leniently: its architectures may sit in
// "arches" or directly beside its own members.
Error readValue(const nlohmann::json& value, PlatformLatestInfo& platform, const std::string& where, json::Member) {
  // The platform's own members have the same names as an architecture's, so they are read through
  // that type.
  ArchLatestInfo own;
  if (Error err = json::readValue(value, own, where, json::Member::plain)) return err;
  platform.Version = trim(own.Version);
  platform.MetaPath = normalizeRelativePath(own.MetaPath);
  platform.UploadedAt = trim(own.UploadedAt);

  // Both sources fill this map, and the direct entries come second: if "arches" and the platform
  // itself both hold a usable "x64", the direct one wins.
  std::map<std::string, ArchLatestInfo> arches;
  if (const nlohmann::json* listed = json::presentMember(value, "arches")) {
    std::map<std::string, ArchLatestInfo> read;
    if (Error err = json::readValue(*listed, read, where + ".arches", json::Member::plain)) return err;
    for (const auto& [key, arch] : read) {
      std::string name = trim(key);
      if (!name.empty() && usable(arch)) arches[name] = normalized(arch);
    }
  }
  // Architecture entries written directly beside the platform's own members;
  // values of any other shape are passed over.
  Error scan = json::forEachMember(value, [&](const std::string& key, const nlohmann::json& member) {
    if (isPlatformMember(key)) return Error();
    ArchLatestInfo arch;
    // A failed read is dropped rather than returned, so an unrelated member doesn't make the whole
    // document unreadable.
    if (!json::readValue(member, arch, where + "." + key, json::Member::plain) && usable(arch)) {
      arches[trim(key)] = normalized(arch);
    }
    return Error();
  });
  // Left unset when nothing usable was found, so selection goes straight to the platform's own
  // figures.
  if (!arches.empty()) platform.Arches = std::move(arches);
  return scan;
}

namespace {

std::string lowerTrim(std::string_view text) { return toLower(trim(text)); }

std::string normalizeArchWith(const LatestLookup& lookup, std::string_view arch) {
  return lookup.normalizeArch ? lookup.normalizeArch(arch) : lowerTrim(arch);
}

// Points into the LatestInfo's map, so it must not outlive it. A null entry pointer means no key
// matched; an entry without a value means the platform was written as null.
struct FoundPlatform {
  const std::string* key = nullptr;
  const std::optional<PlatformLatestInfo>* entry = nullptr;
};

// Candidate order decides, not document order. Each candidate is lower-cased before the duplicate
// check, so "macOS" and "macos" are tried once. An exact key is preferred to one differing in case
// or spaces, and the first match ends the search even if its value is null.
FoundPlatform selectPlatformInfo(const LatestInfo& latest, const std::string& platform, const std::string& arch,
                                 const LatestLookup& lookup) {
  if (latest.Platforms.empty()) return {};
  std::vector<std::string> candidates =
      lookup.platformKeys ? lookup.platformKeys(platform, arch) : std::vector<std::string>{platform};
  std::set<std::string> tried;
  for (const std::string& raw : candidates) {
    std::string candidate = lowerTrim(raw);
    if (candidate.empty() || !tried.insert(candidate).second) continue;
    if (auto it = latest.Platforms.find(candidate); it != latest.Platforms.end()) return {&it->first, &it->second};
    for (const auto& [key, entry] : latest.Platforms) {
      if (lowerTrim(key) == candidate) return {&key, &entry};
    }
  }
  return {};
}

// Expects arch already normalised. Document keys go through the same normaliser, so a key "amd64"
// answers a request for "x64" when the normaliser maps one to the other.
const ArchLatestInfo* lookupArchInfo(const std::map<std::string, ArchLatestInfo>& arches, const std::string& arch,
                                     const LatestLookup& lookup) {
  if (auto it = arches.find(arch); it != arches.end()) return &it->second;
  for (const auto& [key, info] : arches) {
    if (normalizeArchWith(lookup, key) == arch) return &info;
  }
  return nullptr;
}

// Both names must be normalised by the caller. A missing architecture is an error only if the
// platform has no usable figures of its own; otherwise those are returned.
Result<ArchLatestInfo> selectNormalized(const LatestInfo& latest, const std::string& platform, const std::string& arch,
                                        const LatestLookup& lookup) {
  FoundPlatform found = selectPlatformInfo(latest, platform, arch, lookup);
  if (!found.entry || !found.entry->has_value()) {
    return errorf("latest metadata is missing platform %s/%s", platform, arch);
  }
  const PlatformLatestInfo& entry = **found.entry;
  if (entry.Arches) {
    if (const ArchLatestInfo* info = lookupArchInfo(*entry.Arches, arch, lookup)) return normalized(*info);
    if (!usable(entry)) return errorf("latest metadata platform %s is missing arch %s", *found.key, arch);
  }
  if (!usable(entry)) return errorf("platform %s has no available version info", platform);
  return normalized(ArchLatestInfo{entry.Version, entry.MetaPath, entry.UploadedAt});
}

}  // namespace

Result<LatestInfo> parseLatestInfo(std::string_view text) {
  LatestInfo latest;
  if (Error err = json::decodeRecord(text, latest, "latest")) return err;
  return latest;
}

// White space goes before the slashes, so " /v1/meta.json/ " gives "v1/meta.json", while spaces
// just inside the slashes stay. Text of slashes alone gives an empty string.
std::string normalizeRelativePath(std::string_view text) {
  std::string trimmed = trim(text);
  size_t start = trimmed.find_first_not_of('/');
  if (start == std::string::npos) return "";
  size_t end = trimmed.find_last_not_of('/');
  return trimmed.substr(start, end - start + 1);
}

// "1.4.0/linux/meta.json" gives "1.4.0". Without a "/", find returns npos and the whole path is
// taken.
std::string extractVersionFromMetaPath(std::string_view metaPath) {
  std::string normalized = normalizeRelativePath(metaPath);
  return trim(normalized.substr(0, normalized.find('/')));
}

Result<std::string> currentPlatform(std::string_view osName, std::string_view macName) {
  std::string name = lowerTrim(osName);
  if (name == "windows" || name == "linux") return name;
  if (name == "darwin") {
    std::string mac = lowerTrim(macName);
    return mac.empty() ? std::string("darwin") : mac;
  }
  return errorf("unsupported platform: %s", osName);
}

// x64Name keeps its case, unlike the other results. An unknown architecture passes through
// lower-cased instead of failing.
std::string normalizeArch(std::string_view arch, std::string_view x64Name) {
  std::string name = lowerTrim(arch);
  if (name == "x64" || name == "amd64" || name == "x86_64") {
    std::string wanted = trim(x64Name);
    return wanted.empty() ? std::string("x64") : wanted;
  }
  if (name == "arm64" || name == "aarch64") return "arm64";
  return name;
}

Result<ArchLatestInfo> selectPlatformLatestInfo(const LatestInfo* latest, std::string_view platform,
                                                std::string_view arch, const LatestLookup& lookup) {
  if (!latest) return newError("latest is nil");
  return selectNormalized(*latest, lowerTrim(platform), normalizeArchWith(lookup, arch), lookup);
}

Result<LatestVersion> resolveLatestVersionAndMetaPath(const LatestInfo* latest, std::string_view platform,
                                                      std::string_view arch, const LatestLookup& lookup) {
  if (!latest) return newError("latest is nil");
  std::string archName = normalizeArchWith(lookup, arch);
  std::string platformName = lowerTrim(platform);
  // Gives an empty path when the lookup has no builder, so a resolved MetaPath may be empty
  // without an error.
  auto built = [&](const std::string& version) {
    return lookup.buildMetaPath ? normalizeRelativePath(lookup.buildMetaPath(version, platformName, archName))
                                : std::string();
  };

  // The top-level version answers only for a document with no platforms at all. If others are
  // listed, a missing platform stays an error even with allowTopLevel.
  if (latest->Platforms.empty()) {
    if (!lookup.allowTopLevel) return newError("latest metadata is missing platforms");
    std::string version = trim(latest->Version);
    if (version.empty()) return newError("latest metadata is missing version or platforms");
    return LatestVersion{version, built(version)};
  }

  Result<ArchLatestInfo> entry = selectNormalized(*latest, platformName, archName, lookup);
  if (!entry.ok()) return entry.error();
  LatestVersion resolved;
  // The version is settled first because a missing path is built from it. An entry with only
  // "2.1.0/linux/x64.json" resolves to version "2.1.0" and keeps its path.
  resolved.Version = entry->Version.empty() ? extractVersionFromMetaPath(entry->MetaPath) : entry->Version;
  resolved.MetaPath = entry->MetaPath.empty() ? built(resolved.Version) : entry->MetaPath;
  if (resolved.Version.empty()) return errorf("latest info for %s/%s is missing version", platformName, archName);
  return resolved;
}

}  // namespace qh::util
