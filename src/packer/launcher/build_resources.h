#pragma once
// The launcher and the updater of a build: from the local resource folders
// or from the launcher bundle of the packer version.

#include <string>
#include <vector>

#include "base/error.h"
#include "packer/launcher/resource_provider.h"

namespace qh::packer {

// Launcher and updater into folder, from the local resource folders when
// localOnly is set, else from the launcher bundle of the packer version.
Result<std::string> prepareBuildLauncher(ResourceProvider& resources, const std::string& folder,
                                         const std::string& packerVersion, const std::string& name, bool localOnly);
Result<std::string> prepareBuildUpdater(ResourceProvider& resources, const std::string& folder,
                                        const std::string& packerVersion, const std::string& name, bool localOnly);
Result<std::string> prepareLauncher(ResourceProvider& resources, const std::string& localSource,
                                    const std::string& folder, const std::string& packerVersion,
                                    const std::string& name);
Result<std::string> prepareUpdaterWithName(ResourceProvider& resources, const std::string& localSource,
                                           const std::string& folder, const std::string& packerVersion,
                                           const std::string& name);

// The first candidate file name found in the local resource folders.
Result<std::string> resolveLocalResourceByCandidates(ResourceProvider& resources,
                                                     const std::vector<std::string>& candidates);
Result<std::string> resolveLocalBuildLauncherSource(ResourceProvider& resources, bool localOnly);
Result<std::string> resolveLocalBuildUpdaterSource(ResourceProvider& resources, bool localOnly);

}  // namespace qh::packer
