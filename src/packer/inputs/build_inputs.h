#pragma once
// The steps that prepare a build's inputs: the output and target folders,
// the application files, the launcher and the updater, the icon, the
// launcher's resources and the runtime path of the executable. The builder
// calls them in its temporary folder; `prepare` calls them one by one and
// also uses the two copy steps.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "packer/launcher/resource_provider.h"
#include "packer/types.h"

namespace qh::packer {

inline constexpr const char* kDefaultLauncherName = "Launcher.exe";
inline constexpr const char* kDefaultUpdaterName = "updater.exe";
inline constexpr const char* kIconFileName = "icon.ico";

// Resolves the target directory into Package.Target; the executable must
// lie inside it.
Error resolveBuildTarget(BuildConfig& cfg);
// resolveBuildTarget, then creates OutputDir (not when the target fails).
Error prepareBuildOutput(BuildConfig& cfg);
Result<std::string> resolveBuildTargetDir(const std::string& executable, const std::string& target);

// The application files below Package.Target, filtered by source.files.
// The tool's own files among them are left out (withoutToolFiles); when
// earlier outputs were, an Info line on the logger says how many. Patterns
// that leave out the executable are refused; the files never packed
// (NeverPacked) are left out with a warning. A link among them that leads
// outside Package.Target, or to nothing, is refused (checkApplicationLinks).
Result<std::vector<std::string>> collectBuildFiles(const BuildConfig& cfg, Logger* logger = nullptr);

// Launcher and updater names: the last path element, "Launcher.exe" /
// "updater.exe" when there is none; a launcher name without an extension
// gets ".exe".
std::string computeLauncherName(std::string_view executablePath);
std::string normalizeLauncherName(std::string_view name);
std::string normalizeUpdaterName(std::string_view name);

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

// The builder's icon step: the user's icon where it lies, else the
// built-in icon written as tempDir/icon.ico; empty when that fails too.
// Never fails the build.
std::string resolveBuildIcon(const BuildConfig& cfg, const std::string& tempDir, Logger& logger);
// The icon copied or written as folder/icon.ico (for `prepare`).
Result<std::string> prepareBuildIcon(const BuildConfig& cfg, const std::string& folder, Logger* logger);
// Writes the built-in icon to path with mode 0644.
Result<std::string> extractDefaultIcon(const std::string& path);

// Stamps the launcher with the build's icon and version resources.
Error customizeBuildLauncher(const BuildConfig& cfg, const std::string& launcherPath, const std::string& launcherName,
                             const std::string& iconPath);

// "package/" and the executable's path relative to the target directory.
// An executable outside the target directory is refused.
Result<std::string> computeRelativeExecutable(const std::string& executable, const std::string& targetDir);

// `prepare` only: the listed files from Package.Target into dest, and the
// extras to their destinations below root.
Error copyBuildFiles(const BuildConfig& cfg, const std::vector<std::string>& files, const std::string& dest);
Error copyBuildExtraFiles(const std::string& root, const std::vector<ExtraFile>& extras);

}  // namespace qh::packer
