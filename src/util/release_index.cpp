#include "util/release_index.h"

#include <nlohmann/json.hpp>
#include <set>

#include "base/format.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "base/strings.h"

namespace qh::util {

namespace {

using Json = nlohmann::json;

Result<ArchLatestInfo> readArch(const Json& value, std::string_view where) {
  ArchLatestInfo arch;
  if (value.is_null()) return arch;
  if (Error err = json::requireObject(value, where)) return err;
  if (Error err = json::readStringInto(value, "version", where, arch.Version)) return err;
  if (Error err = json::readStringInto(value, "meta_path", where, arch.MetaPath)) return err;
  if (Error err = json::readStringInto(value, "uploaded_at", where, arch.UploadedAt)) return err;
  return arch;
}

ArchLatestInfo normalized(const ArchLatestInfo& arch) {
  return {trim(arch.Version), normalizeRelativePath(arch.MetaPath), trim(arch.UploadedAt)};
}

bool usable(const std::string& version, const std::string& metaPath) {
  return !trim(version).empty() || !normalizeRelativePath(metaPath).empty();
}
bool usable(const ArchLatestInfo& arch) { return usable(arch.Version, arch.MetaPath); }
bool usable(const PlatformLatestInfo& platform) { return usable(platform.Version, platform.MetaPath); }

bool isPlatformMember(std::string_view key) {
  std::string name = toLower(trim(key));
  return name == "arches" || name == "version" || name == "meta_path" || name == "uploaded_at";
}

Result<PlatformLatestInfo> readPlatform(const Json& value, const std::string& key) {
  std::string where = "platforms." + key;
  if (Error err = json::requireObject(value, where)) return err;
  PlatformLatestInfo platform;
  if (Error err = json::readStringInto(value, "version", where, platform.Version)) return err;
  if (Error err = json::readStringInto(value, "meta_path", where, platform.MetaPath)) return err;
  if (Error err = json::readStringInto(value, "uploaded_at", where, platform.UploadedAt)) return err;
  platform.Version = trim(platform.Version);
  platform.MetaPath = normalizeRelativePath(platform.MetaPath);
  platform.UploadedAt = trim(platform.UploadedAt);

  std::map<std::string, ArchLatestInfo> arches;
  if (const Json* listed = json::findMember(value, "arches"); listed && !listed->is_null()) {
    if (Error err = json::requireObject(*listed, where + ".arches")) return err;
    for (const auto& [archKey, archValue] : listed->items()) {
      Result<ArchLatestInfo> arch = readArch(archValue, where + ".arches." + archKey);
      if (!arch.ok()) return arch.error();
      std::string name = trim(archKey);
      if (!name.empty() && usable(*arch)) arches[name] = normalized(*arch);
    }
  }
  // Architecture entries written directly beside the platform's own members;
  // values of any other shape are passed over.
  for (const auto& [memberKey, memberValue] : value.items()) {
    if (isPlatformMember(memberKey) || !memberValue.is_object()) continue;
    Result<ArchLatestInfo> arch = readArch(memberValue, where + "." + memberKey);
    if (arch.ok() && usable(*arch)) arches[trim(memberKey)] = normalized(*arch);
  }
  if (!arches.empty()) platform.Arches = std::move(arches);
  return platform;
}

std::string lowerTrim(std::string_view text) { return toLower(trim(text)); }

std::string normalizeArchWith(const LatestLookup& lookup, std::string_view arch) {
  return lookup.normalizeArch ? lookup.normalizeArch(arch) : lowerTrim(arch);
}

struct FoundPlatform {
  const std::string* key = nullptr;
  const std::optional<PlatformLatestInfo>* entry = nullptr;
};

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

const ArchLatestInfo* lookupArchInfo(const std::map<std::string, ArchLatestInfo>& arches, const std::string& arch,
                                     const LatestLookup& lookup) {
  if (auto it = arches.find(arch); it != arches.end()) return &it->second;
  for (const auto& [key, info] : arches) {
    if (normalizeArchWith(lookup, key) == arch) return &info;
  }
  return nullptr;
}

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
  Result<Json> doc = json::parse(text);
  if (!doc.ok()) return doc.error();
  if (Error err = json::requireObject(*doc, "latest")) return err;
  LatestInfo latest;
  if (Error err = json::readStringInto(*doc, "version", "latest", latest.Version)) return err;
  if (Error err = json::readStringInto(*doc, "uploaded_at", "latest", latest.UploadedAt)) return err;
  const Json* platforms = json::findMember(*doc, "platforms");
  if (!platforms || platforms->is_null()) return latest;
  if (Error err = json::requireObject(*platforms, "platforms")) return err;
  for (const auto& [key, value] : platforms->items()) {
    if (value.is_null()) {
      latest.Platforms[key] = std::nullopt;
      continue;
    }
    Result<PlatformLatestInfo> platform = readPlatform(value, key);
    if (!platform.ok()) return platform.error();
    latest.Platforms[key] = std::move(platform.value());
  }
  return latest;
}

std::string normalizeRelativePath(std::string_view text) {
  std::string trimmed = trim(text);
  size_t start = trimmed.find_first_not_of('/');
  if (start == std::string::npos) return "";
  size_t end = trimmed.find_last_not_of('/');
  return trimmed.substr(start, end - start + 1);
}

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
  auto built = [&](const std::string& version) {
    return lookup.buildMetaPath ? normalizeRelativePath(lookup.buildMetaPath(version, platformName, archName))
                                : std::string();
  };

  if (latest->Platforms.empty()) {
    if (!lookup.allowTopLevel) return newError("latest metadata is missing platforms");
    std::string version = trim(latest->Version);
    if (version.empty()) return newError("latest metadata is missing version or platforms");
    return LatestVersion{version, built(version)};
  }

  Result<ArchLatestInfo> entry = selectNormalized(*latest, platformName, archName, lookup);
  if (!entry.ok()) return entry.error();
  LatestVersion resolved;
  resolved.Version = entry->Version.empty() ? extractVersionFromMetaPath(entry->MetaPath) : entry->Version;
  resolved.MetaPath = entry->MetaPath.empty() ? built(resolved.Version) : entry->MetaPath;
  if (resolved.Version.empty()) return errorf("latest info for %s/%s is missing version", platformName, archName);
  return resolved;
}

}  // namespace qh::util
