#include "cmd/bundle_resources.h"

#include "resource/local_resources.h"

namespace qh::cmd {

Result<std::string> BundleResources::getLauncher(const std::string& version) { return manager_().getLauncher(version); }

Result<std::string> BundleResources::getUpdater(const std::string& version) { return manager_().getUpdater(version); }

Result<std::string> BundleResources::resolveLocalResourcePath(const std::string& name) {
  return resource::resolveLocalResourcePath(name);
}

}  // namespace qh::cmd
