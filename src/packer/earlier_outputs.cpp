// A build into the application's own folder must not pack what earlier
// builds left there: the setup artifacts, update packages, manifests, the
// feed and the pack cache.
#include <fnmatch.h>

#include <set>

#include "base/path.h"
#include "base/strings.h"
#include "config/project_defaults.h"
#include "packer/artifact_naming.h"
#include "packer/build_state.h"
#include "packer/pack_cache.h"

namespace qh::packer {
namespace {

// An empty pattern matches nothing. With FNM_PATHNAME a * never crosses a slash, so a pattern
// without one matches a single path element.
bool globMatch(const std::string& pattern, const std::string& name) {
  return !pattern.empty() && ::fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME) == 0;
}

// File-name patterns of every artifact this package can have written, for
// any version.
std::vector<std::string> artifactPatterns(const BuildConfig& cfg) {
  const auto& c = cfg.Config;
  const std::string& name = c.Package.Name;
  std::vector<std::string> patterns = {name + "-Setup-*.exe", name + "-Setup-*.msix", name + "-Setup-*.zip",
                                       name + "-Update-*.bin", name + "-Update-*.manifest.json"};
  std::string product = trim(c.Name).empty() ? name : trim(c.Name);
  struct Templated {
    const std::string& tmpl;
    const char* type;
    std::vector<std::string> exts;
  };
  // The setup type also has an empty extension: its rendered name is kept without ensureExt, so it
  // can match an artifact that is a folder.
  for (const Templated& t : {Templated{c.Package.ArtifactName, "setup", {"exe", "msix", "zip", ""}},
                             Templated{c.Package.UpdateArtifactName, "update", {"bin"}},
                             Templated{c.Package.ManifestArtifactName, "manifest", {"json"}}}) {
    if (isBlank(t.tmpl)) continue;
    for (const auto& ext : t.exts) {
      // The * in the version's place makes the rendered name a glob. A template that does not
      // render, or renders to nothing, adds no pattern and stops nothing.
      auto rendered = renderArtifactName(t.tmpl, {name, product, "*", "windows", "amd64", t.type, ext});
      if (rendered.ok() && !rendered->empty()) patterns.push_back(ext.empty() ? *rendered : ensureExt(*rendered, ext));
    }
  }
  return patterns;
}

// A cache record that cannot be read is no error: the cache file and its .tmp are still named.
std::set<std::string> cachedArtifactNames(const std::string& outputDir) {
  std::set<std::string> names = {kPackCacheFileName, std::string(kPackCacheFileName) + ".tmp"};
  auto record = readPackCache(outputDir);
  if (record.ok()) {
    for (const auto* a : {&record->setup, &record->update, &record->manifest}) {
      if (!isBlank(a->name)) names.insert(trim(a->name));
    }
  }
  return names;
}

}  // namespace

std::vector<std::string> withoutEarlierOutputs(const BuildConfig& cfg, const std::vector<std::string>& files) {
  const auto& c = cfg.Config;
  if (isBlank(cfg.OutputDir) || isBlank(c.Package.Target)) return files;
  bool inside = false;
  std::string rel = path::rel(path::absolute(c.Package.Target), path::absolute(cfg.OutputDir), &inside);
  // Testing for "../" with its slash keeps an inner folder such as "..out" from counting as
  // outside.
  if (!inside || rel == ".." || rel.rfind("../", 0) == 0) return files;

  std::vector<std::string> kept;
  if (rel != ".") {
    // A separate output subfolder: none of it belongs to the application.
    for (const auto& f : files) {
      // The added slash limits the match to the folder itself: with rel "dist", dist/a.exe goes
      // and distribution/a.txt stays.
      if (f.rfind(rel + "/", 0) != 0) kept.push_back(f);
    }
    return kept;
  }
  // Here the output folder is the application folder itself, so outputs lie among the
  // application's files and only their names tell them apart.
  auto names = cachedArtifactNames(cfg.OutputDir);
  names.insert(trim(config::resolvePublishLatestFile(c)));
  auto patterns = artifactPatterns(cfg);
  std::string dirPrefix = c.Package.Name + "-v*";
  for (const auto& f : files) {
    size_t slash = f.find('/');
    std::string top = f.substr(0, slash);
    // The cached names must equal the whole relative path, while the "-v*" pattern applies only to
    // a top-level folder: for a package "app", app-v1.2/x goes, but a plain file app-v1.2 stays.
    bool earlier = names.count(f) > 0 || (slash != std::string::npos && globMatch(dirPrefix, top));
    // Only the first path element is matched, so a matching folder goes with everything below it,
    // while docs/app-Setup-1.exe is kept.
    for (const auto& p : patterns) earlier = earlier || globMatch(p, slash == std::string::npos ? f : top);
    if (!earlier) kept.push_back(f);
  }
  return kept;
}

}  // namespace qh::packer
