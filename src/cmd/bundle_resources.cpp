#include "cmd/bundle_resources.h"

#include <mutex>

#include "packer/resource_provider.h"
#include "resource/local_resources.h"
#include "resource/manager.h"

namespace qh::cmd {
namespace {

class BundleResources : public packer::ResourceProvider {
 public:
  Result<std::string> GetLauncher(const std::string& version) override {
    return resource::DefaultManager()->GetLauncher(version);
  }
  Result<std::string> GetUpdater(const std::string& version) override {
    return resource::DefaultManager()->GetUpdater(version);
  }
  Result<std::string> resolveLocalResourcePath(const std::string& name) override {
    return resource::ResolveLocalResourcePath(name);
  }
};

}  // namespace

void useLauncherBundleResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    static BundleResources provider;
    if (!packer::DefaultResourceProvider()) packer::SetDefaultResourceProvider(&provider);
  });
}

}  // namespace qh::cmd
