/*
 * Finds resource files that already lie on this machine. resolveLocalBundleResource follows the
 * version folder's meta.json first and then tries the usual file names; resolveLocalResourcePath
 * looks in the folder from the environment and then in the dev bundle folder. Bundle files and
 * hits inside the dev folder go through trustedLocalFile before their path is returned. An
 * unusable meta.json does not end the search; its reason shows up only in the final error.
 */
#include "resource/local_resources.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/trusted_folder.h"
#include "base/whole_file.h"
#include "resource/bundle_paths.h"
#include "resource/cache_dirs.h"
#include "util/files.h"

namespace qh::resource {
namespace {

// Keeps the first occurrence, because the order of the list is the order of the search.
void addUnique(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// The file that the folder's meta.json names for the kind; empty with a
// note when it names none that exists. A missing meta.json is no note.
std::string fromMetaFile(const std::string& folder, const std::string& kind, BundleSelector selector,
                         std::string& note) {
  std::string metaFile = path::join(folder, "meta.json");
  if (!util::fileExists(metaFile)) return "";
  // Stores the reason and gives the empty string that sends the caller on to the usual names.
  auto noted = [&](std::string text) {
    note = std::move(text);
    return std::string();
  };
  Result<std::string> text = readWholeFile(metaFile);
  if (!text.ok()) return noted(format("failed to read %s: %v", metaFile, text.error()));
  Result<BundleMeta> meta = parseBundleMeta(*text);
  if (!meta.ok()) return noted(format("failed to parse %s: %v", metaFile, meta.error()));
  const std::optional<FileInfo>& entry = selector(*meta);
  if (!entry) return noted(format("missing %s config in %s", kind, metaFile));
  if (isBlank(entry->path)) return noted(format("%s: %s.path is empty", metaFile, kind));
  std::string file = path::join(path::dir(metaFile), entry->path);
  // The path is text from the document, and one like "../x.exe" could lead out of the version
  // folder; it is turned down before the file is looked for.
  if (!path::isWithin(folder, file)) return noted(format("meta referenced file outside %s: %s", folder, file));
  if (util::fileExists(file)) return file;
  return noted(format("meta referenced file not found: %s", file));
}

// The local files go into every package built with them: one that someone
// else could change, or a folder between it and the cache root, is refused.
Result<std::string> trustedLocalFile(const std::string& root, const std::string& file) {
  // An empty answer means no objection; otherwise the text becomes the reason in the error.
  if (std::string why = whyUntrustedBelow(root, file); !why.empty()) return errorf("refusing %s: %s", file, why);
  return file;
}

}  // namespace

Result<std::string> resolveLocalBundleResource(const std::string& root, const std::string& version,
                                               const std::string& localName, const std::string& kind,
                                               BundleSelector selector) {
  std::string v = normalizeBundleVersion(version);
  if (v.empty()) return newError("local launcher-bundle version is empty");
  // Every spelling of dev shares one folder, so "DEV" reads from "dev"; other versions keep their
  // case.
  std::string folder = bundleVersionDir(root, isDevVersion(v) ? "dev" : v);
  std::string metaError;
  // A file named by meta.json settles the search: if trustedLocalFile refuses it, that error is
  // returned and no other name is tried.
  if (std::string file = fromMetaFile(folder, kind, selector, metaError); !file.empty()) {
    return trustedLocalFile(root, file);
  }

  std::vector<std::string> names;
  // The caller's name goes first; when it is "launcher.exe" already, addUnique drops the copy from
  // the usual names.
  addUnique(names, trim(localName));
  std::vector<std::string> usual =
      toLower(kind) == "updater" ? std::vector<std::string>{"updater.exe", "Updater.exe", "updater", "Updater"}
                                 : std::vector<std::string>{"launcher.exe", "Launcher.exe", "launcher", "Launcher"};
  for (std::string& name : usual) addUnique(names, std::move(name));
  std::vector<std::string> tried;
  for (const std::string& name : names) {
    // A blank localName is in the list as an empty string and names no file.
    if (name.empty()) continue;
    std::string candidate = path::join(folder, name);
    if (util::fileExists(candidate)) return trustedLocalFile(root, candidate);
    addUnique(tried, candidate);
  }
  if (!metaError.empty()) {
    return errorf("local %s resource not found in %s; tried %v (meta errors: %s)", kind, folder, tried, metaError);
  }
  return errorf("local %s resource not found in %s; tried %v", kind, folder, tried);
}

Result<std::string> resolveLocalResourcePath(const std::string& root, const std::string& rawName) {
  std::string name = trim(rawName);
  if (name.empty()) return newError("resource filename is empty");
  std::vector<std::string> candidates;
  const char* resourceDir = std::getenv(kResourceDirEnv);
  // The variable may be unset, and a null pointer must not reach trim; unset and blank both add no
  // candidate.
  if (std::string dir = trim(resourceDir ? resourceDir : ""); !dir.empty()) {
    addUnique(candidates, path::join(dir, name));
  }
  std::string devDir = bundleVersionDir(root, "dev");
  addUnique(candidates, path::join(devDir, name));
  for (const std::string& candidate : candidates) {
    if (!util::fileExists(candidate)) continue;
    // Goes by where the file lies, not by which candidate hit, so a resource folder set to a place
    // inside devDir gets the check too. A refusal ends the search.
    return path::isWithin(devDir, candidate) ? trustedLocalFile(root, candidate) : candidate;
  }
  return errorf("local resource %s not found; put the file under %s, or set %s for resource directory", name, devDir,
                kResourceDirEnv);
}

Result<std::string> resolveLocalResourcePath(const std::string& name) {
  return resolveLocalResourcePath(cacheRoot(), name);
}

}  // namespace qh::resource
