/*
 * Answers the packaging engine's resource requests: launchers and updaters come from the manager,
 * local names from the resource module, and opening a file takes one of two routes depending on
 * where its path lies.
 */
#include "cmd/bundle_resources.h"

#include "base/path.h"
#include "base/trusted_folder.h"
#include "resource/cache_dirs.h"
#include "resource/local_resources.h"

namespace qh::cmd {

Result<std::string> BundleResources::getLauncher(const std::string& version) { return manager_().getLauncher(version); }

Result<std::string> BundleResources::getUpdater(const std::string& version) { return manager_().getUpdater(version); }

Result<std::string> BundleResources::resolveLocalResourcePath(const std::string& name) {
  return resource::resolveLocalResourcePath(name);
}

Result<UniqueFd> BundleResources::openResource(const std::string& path, struct stat& info) {
  std::string root = resource::cacheRoot();
  // openTrustedFile works downward from the cache root, so a path outside that root has to take
  // the base class's plain open.
  if (!path::isWithin(root, path)) return ResourceProvider::openResource(path, info);
  return openTrustedFile(root, path, info);
}

}  // namespace qh::cmd
