/*
 * Builds the relative paths of a release's metadata and assets, and gives the release index lookup
 * the same architecture rule and path builder. Pieces are normalised before they are joined. A
 * piece that ends up empty makes the metadata builders return an empty string, not a path with a
 * gap in it.
 */
#include "selfupdate/release_paths.h"

#include "base/strings.h"

namespace qh::selfupdate {

using util::normalizeRelativePath;

std::string normalizeCLIArch(std::string_view arch) { return util::normalizeArch(arch, "amd64"); }

std::string buildCLIArchDirectory(std::string_view arch) {
  std::string normalized = normalizeCLIArch(arch);
  // Folders say x64 where the normalised word is amd64: version 1.2.0, linux and x86_64 give
  // 1.2.0/linux/x64/meta.json.
  if (normalized == "amd64") return "x64";
  if (normalized == "arm64") return "arm64";
  return normalizeRelativePath(toLower(trim(arch)));
}

std::string buildPlatformArchMetaPath(std::string_view version, std::string_view platform, std::string_view arch) {
  std::string v = normalizeRelativePath(version);
  std::string p = normalizeRelativePath(platform);
  std::string a = normalizeRelativePath(buildCLIArchDirectory(arch));
  if (v.empty() || p.empty() || a.empty()) return "";
  return v + "/" + p + "/" + a + "/meta.json";
}

std::string buildPlatformMetaPath(std::string_view version, std::string_view platform) {
  std::string v = normalizeRelativePath(version);
  std::string p = normalizeRelativePath(platform);
  if (v.empty() || p.empty()) return "";
  return v + "/" + p + "/meta.json";
}

std::string buildLegacyMetaPath(std::string_view version) {
  std::string v = normalizeRelativePath(version);
  return v.empty() ? "" : v + "/meta.json";
}

Result<util::LatestVersion> resolveLatestVersionAndMetaPath(const util::LatestInfo& latest, std::string_view platform,
                                                            std::string_view arch) {
  util::LatestLookup lookup;
  lookup.normalizeArch = normalizeCLIArch;
  lookup.buildMetaPath = [](const std::string& version, const std::string& platform, const std::string& arch) {
    return buildPlatformArchMetaPath(version, platform, arch);
  };
  lookup.allowTopLevel = true;
  return util::resolveLatestVersionAndMetaPath(&latest, platform, arch, lookup);
}

bool isAbsoluteURL(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

std::string resolveCLIAssetPath(std::string_view version, std::string_view path) {
  std::string p = normalizeRelativePath(path);
  // An empty path stays empty, so a missing asset does not turn into the version's folder.
  if (p.empty() || isAbsoluteURL(p)) return p;
  std::string v = normalizeRelativePath(version);
  // The slash belongs to the test: with version 1.2, the path 1.20/a.zip is not taken as lying
  // under 1.2 and becomes 1.2/1.20/a.zip.
  if (!v.empty() && !p.starts_with(v + "/")) return v + "/" + p;
  return p;
}

}  // namespace qh::selfupdate
