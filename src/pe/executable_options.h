#pragma once
// The names, version and icon that the build stamps into its launcher.

#include <string>

namespace qh::pe {

struct WindowsExecutableOptions {
  std::string IconPath;
  std::string ProductName;
  std::string FileDescription;
  std::string CompanyName;
  std::string ProductVersion;
  std::string FileVersion;
  std::string OriginalFilename;
  std::string InternalName;

  // Trims every value, strips NULs and fills the defaults from the
  // executable's path: names from its file name, versions from each other,
  // else 1.0.0.0.
  void normalize(const std::string& executablePath);
};

}  // namespace qh::pe
