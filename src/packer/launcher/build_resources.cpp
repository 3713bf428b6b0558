// The launcher and the updater: from the local resource folders or from
// the launcher bundle.
#include <fcntl.h>

#include <algorithm>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "packer/launcher/build_resources.h"
#include "packer/launcher/launcher_names.h"
#include "packer/launcher/resource_provider.h"
#include "util/files.h"

namespace qh::packer {
namespace {

// Lets launcher and updater share one preparation: fetch is a pointer to the ResourceProvider
// method that gets the file from the bundle, and word fits the messages to the kind.
struct ResourceKind {
  const char* word;  // in messages
  Result<std::string> (ResourceProvider::*fetch)(const std::string&);
};

const ResourceKind kLauncher{"launcher", &ResourceProvider::getLauncher};
const ResourceKind kUpdater{"updater", &ResourceProvider::getUpdater};

Result<std::string> fetchFromBundle(ResourceProvider& resources, const ResourceKind& kind,
                                    const std::string& packerVersion) {
  // Calls the method that fetch points to on this provider; the outer parentheses are needed
  // because a call binds tighter than ".*".
  auto cached = (resources.*kind.fetch)(packerVersion);
  if (!cached.ok()) return errorf("failed to get %s: %w", kind.word, cached.error());
  return cached;
}

// Picks a source, the local file if it exists and otherwise the bundle's, then copies it to
// folder/fileName and returns that path. A local path that names no file falls back to the bundle
// without a message.
Result<std::string> prepareResource(ResourceProvider& resources, const ResourceKind& kind,
                                    const std::string& localSource, const std::string& folder,
                                    const std::string& packerVersion, const std::string& fileName) {
  if (Error err = makeDirs(folder, 0755)) return err;
  std::string dest = path::join(folder, fileName);
  std::string source = localSource;
  if (source.empty() || !util::fileExists(source)) {
    auto cached = fetchFromBundle(resources, kind, packerVersion);
    if (!cached.ok()) return cached.error();
    source = *cached;
  }
  struct stat info {};
  // The source is opened through the provider, and the copy reads from that same descriptor with
  // the status in info, so the path is not looked up a second time between the two. The UniqueFd
  // in opened closes it on each way out.
  Result<UniqueFd> opened = resources.openResource(source, info);
  if (!opened.ok()) {
    return errorf("failed to copy %s file: %w", kind.word, errorf("failed to open source file: %w", opened.error()));
  }
  if (Error err = util::copyOpenFile(opened->get(), info, source, dest)) {
    return errorf("failed to copy %s file: %w", kind.word, err);
  }
  return dest;
}

// An empty string is a success here: it means that no local file is asked for, and prepareResource
// then goes to the bundle. With localOnly set, a missing file is an error instead, so such a build
// does not fall back.
Result<std::string> localSource(ResourceProvider& resources, bool localOnly, const std::vector<std::string>& candidates,
                                const char* word) {
  if (!localOnly) return std::string();
  auto found = resolveLocalResourceByCandidates(resources, candidates);
  if (!found.ok()) return errorf("dev build: local %s resource not found: %w", word, found.error());
  return found;
}

}  // namespace

Result<UniqueFd> ResourceProvider::openResource(const std::string& path, struct stat& info) {
  return openRegularFile(path, O_RDONLY, 0, info);
}

Result<std::string> resolveLocalResourceByCandidates(ResourceProvider& resources,
                                                     const std::vector<std::string>& candidates) {
  if (candidates.empty()) return errorf("resource candidate list is empty");
  std::vector<std::string> names;
  // Trims the names, then drops empty ones and repeats while keeping their order: " a ", "a", ""
  // leaves just "a". The order matters because the first name that resolves wins.
  for (const std::string& candidate : candidates) {
    std::string name = trim(candidate);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (names.empty()) return errorf("no valid resource candidates provided");
  Error last;
  for (const std::string& name : names) {
    auto found = resources.resolveLocalResourcePath(name);
    if (found.ok()) return found;
    // Only the error of the last name tried is kept as the cause; the message lists all the names.
    last = found.error();
  }
  return errorf("failed to resolve candidates %v: %w", names, last);
}

Result<std::string> resolveLocalBuildLauncherSource(ResourceProvider& resources, bool localOnly) {
  // The spellings are tried from left to right, as letter case matters on many file systems; the
  // name without an extension is the last resort.
  return localSource(resources, localOnly, {"Launcher.exe", "launcher.exe", "launcher"}, "launcher");
}

Result<std::string> resolveLocalBuildUpdaterSource(ResourceProvider& resources, bool localOnly) {
  return localSource(resources, localOnly, {"updater.exe", "Updater.exe", "updater"}, "updater");
}

// local may be empty, which selects the bundle. The name is normalized before it becomes the file
// name in folder.
Result<std::string> prepareLauncher(ResourceProvider& resources, const std::string& local, const std::string& folder,
                                    const std::string& packerVersion, const std::string& name) {
  return prepareResource(resources, kLauncher, local, folder, packerVersion, normalizeLauncherName(name));
}

Result<std::string> prepareUpdaterWithName(ResourceProvider& resources, const std::string& local,
                                           const std::string& folder, const std::string& packerVersion,
                                           const std::string& name) {
  return prepareResource(resources, kUpdater, local, folder, packerVersion, normalizeUpdaterName(name));
}

Result<std::string> prepareBuildLauncher(ResourceProvider& resources, const std::string& folder,
                                         const std::string& packerVersion, const std::string& name, bool localOnly) {
  auto local = resolveLocalBuildLauncherSource(resources, localOnly);
  // Returning here, before prepareLauncher runs, means that a failed local lookup creates no
  // folder.
  if (!local.ok()) return local.error();
  return prepareLauncher(resources, *local, folder, packerVersion, name);
}

// The same two steps as prepareBuildLauncher: the local lookup decides first, and its result,
// empty unless localOnly is set, chooses between local file and bundle.
Result<std::string> prepareBuildUpdater(ResourceProvider& resources, const std::string& folder,
                                        const std::string& packerVersion, const std::string& name, bool localOnly) {
  auto local = resolveLocalBuildUpdaterSource(resources, localOnly);
  if (!local.ok()) return local.error();
  return prepareUpdaterWithName(resources, *local, folder, packerVersion, name);
}

}  // namespace qh::packer
