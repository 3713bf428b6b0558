#pragma once
// File names of the launcher and the updater: the last path element,
// "Launcher.exe" / "updater.exe" when there is none; a launcher name without
// an extension gets ".exe".

#include <string>
#include <string_view>

namespace qh::packer {

inline constexpr const char* kDefaultLauncherName = "Launcher.exe";
inline constexpr const char* kDefaultUpdaterName = "updater.exe";

std::string computeLauncherName(std::string_view executablePath);
std::string normalizeLauncherName(std::string_view name);
std::string normalizeUpdaterName(std::string_view name);

}  // namespace qh::packer
