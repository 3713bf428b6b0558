/*
 * Pure string work on storage roots, versions and platforms, with no file or network access.
 * normalizeBundleMetaPath normalizes the version itself, whereas isLatestVersion and isDevVersion
 * compare the text as given.
 */
#include "resource/bundle_paths.h"

#include "base/path.h"
#include "base/strings.h"

namespace qh::resource {
namespace {

std::string_view trimSlashes(std::string_view text, bool leading, bool trailing) {
  while (leading && text.starts_with("/")) text.remove_prefix(1);
  while (trailing && text.ends_with("/")) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string launcherBundleBaseURL(std::string_view storageRoot) {
  std::string root = trim(storageRoot);
  root = std::string(trimSlashes(root, false, true));
  // At most one suffix comes off, so a root may already name a bundle folder: "r/launcher/" ends
  // up as "r/launcher-bundle/".
  for (const char* suffix : {"/launcher", "/launcher-bundle", "/launcher-runtime"}) {
    if (root.ends_with(suffix)) {
      root.resize(root.size() - std::string_view(suffix).size());
      break;
    }
  }
  return root + "/launcher-bundle/";
}

std::string joinURL(std::string_view base, std::string_view rel) {
  std::string b = trim(base);
  b = std::string(trimSlashes(b, false, true));
  // An empty base gets no slash, which keeps rel relative.
  if (!b.empty()) b += "/";
  std::string r = trim(rel);
  return b + std::string(trimSlashes(r, true, false));
}

std::string normalizeBundleVersion(std::string_view version) {
  std::string v = trim(version);
  return std::string(trimSlashes(v, true, true));
}

bool isLatestVersion(std::string_view v) { return v.empty() || equalFold(v, "latest"); }
bool isDevVersion(std::string_view v) { return equalFold(v, "dev"); }

std::string normalizeBundleMetaPath(const std::string& rawVersion, const std::string& platform,
                                    const std::string& arch) {
  std::string version = normalizeBundleVersion(rawVersion);
  if (isLatestVersion(version)) return "";
  if (version.ends_with("/meta.json") || version == "meta.json") return version;
  // A version with a slash inside is already a folder path, so platform and arch are not added:
  // "1.2/win" gives "1.2/win/meta.json".
  if (contains(version, "/")) return path::clean(version + "/meta.json");
  // A plain "1.2" with "windows" and "x64" gives "1.2/windows/x64/meta.json"; a blank arch is left
  // out, as it would make an empty segment.
  std::vector<std::string> parts = {version, platform};
  if (!isBlank(arch)) parts.push_back(arch);
  parts.push_back("meta.json");
  return join(parts, "/");
}

std::vector<std::string> bundlePlatformKeys(const std::string& platform, const std::string& arch) {
  // x64 goes by the bare platform name; "arm64" gives "windows-arm64" first and then "windows" as
  // the fallback.
  if (isBlank(arch) || arch == "x64") return {platform};
  return {platform + "-" + arch, platform};
}

std::string firstSegment(std::string_view path) { return std::string(path.substr(0, path.find('/'))); }

std::string metaPathFolder(std::string_view metaPath) {
  size_t slash = metaPath.rfind('/');
  return slash == std::string_view::npos ? "" : std::string(metaPath.substr(0, slash));
}

}  // namespace qh::resource
