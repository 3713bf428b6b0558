/*
 * Works out the cache folders. cacheRoot goes through its fallbacks in order, an empty HOME
 * counting as unset, and bundleVersionDir only joins names, without creating or checking a folder.
 */
#include "resource/cache_dirs.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/path.h"
#include "resource/bundle_paths.h"

namespace qh::resource {
namespace {

constexpr const char* kToolFolder = ".quillhaven-cli";

std::string runningExecutableDir() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length; 0 or -1
  // leaves the folder unknown.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return path::dir(std::string(buf, static_cast<size_t>(n)));
}

}  // namespace

std::string cacheRoot() {
  const char* home = std::getenv("HOME");
  if (home && *home) return path::join(home, kToolFolder);
  if (std::string exeDir = runningExecutableDir(); !exeDir.empty()) return path::join(exeDir, kToolFolder);
  return kToolFolder;
}

std::string bundleVersionDir(const std::string& root, const std::string& version) {
  return path::join(root, "cache", "launcher-bundle", kBundlePlatform, kBundleArch, version);
}

}  // namespace qh::resource
