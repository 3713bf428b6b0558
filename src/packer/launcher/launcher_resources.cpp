// The launcher's icon and version resources.
#include "packer/launcher/launcher_resources.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "pe/windows_executable.h"

namespace qh::packer {

// The product name falls back from ProductName to Name to the package name, whichever is first not
// blank.
Error customizeBuildLauncher(const BuildConfig& cfg, const std::string& launcherPath, const std::string& launcherName,
                             const std::string& iconPath) {
  const config::ResolvedConfig& resolved = cfg.Config;
  pe::WindowsExecutableOptions options;
  options.IconPath = trim(iconPath);
  options.ProductName = firstNonBlank({resolved.ProductName, resolved.Name, resolved.Package.Name});
  // This must follow the ProductName line, because the chosen product name stands in for a blank
  // short description.
  options.FileDescription = firstNonBlank({resolved.Package.ShortDescription, options.ProductName});
  options.CompanyName = trim(resolved.Package.Publisher);
  options.ProductVersion = trim(cfg.Version);
  // One version fills both fields, so the file and product versions of the launcher cannot differ.
  options.FileVersion = options.ProductVersion;
  options.OriginalFilename = firstNonBlank({launcherName, path::base(launcherPath)});
  return pe::customizeWindowsExecutable(launcherPath, options);
}

}  // namespace qh::packer
