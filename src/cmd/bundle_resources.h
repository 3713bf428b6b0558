#pragma once
// Connects the packaging engine to the launcher-bundle manager.

#include <functional>
#include <string>

#include "packer/launcher/resource_provider.h"
#include "resource/manager.h"

namespace qh::cmd {

// Launchers and updaters from the launcher-bundle manager, which is made
// only when a build first asks for one.
class BundleResources : public packer::ResourceProvider {
 public:
  explicit BundleResources(std::function<resource::Manager&()> manager) : manager_(std::move(manager)) {}

  Result<std::string> getLauncher(const std::string& version) override;
  Result<std::string> getUpdater(const std::string& version) override;
  Result<std::string> resolveLocalResourcePath(const std::string& name) override;
  // One in the cache is opened through its checked folder and must still be
  // no one else's; one the user's resource folder holds opens as it is.
  Result<UniqueFd> openResource(const std::string& path, struct stat& info) override;

 private:
  std::function<resource::Manager&()> manager_;
};

}  // namespace qh::cmd
