#include "cmd/bundle_resources.h"

#include <mutex>

#include "packer/resource_provider.h"
#include "resource/local_resources.h"
#include "resource/manager.h"

namespace qh::cmd {
namespace {

class BundleResources : public packer::ResourceProvider {
 public:
  Result<std::string> getLauncher(const std::string& version) override {
    return resource::defaultManager()->getLauncher(version);
  }
  Result<std::string> getUpdater(const std::string& version) override {
    return resource::defaultManager()->getUpdater(version);
  }
  Result<std::string> resolveLocalResourcePath(const std::string& name) override {
    return resource::resolveLocalResourcePath(name);
  }
};

}  // namespace

void useLauncherBundleResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    static BundleResources provider;
    if (!packer::defaultResourceProvider()) packer::setDefaultResourceProvider(&provider);
  });
}

}  // namespace qh::cmd
