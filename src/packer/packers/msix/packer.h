#pragma once
// The MSIX packer: stages the application for a packaged desktop app (files
// under "package/", logos in "Assets/", AppxManifest.xml) in a temporary
// folder and packs it with makeappx into
// "<OutputDir>/<name>-Setup-<version>.msix".

#include <string>
#include <vector>

#include "base/logger.h"
#include "config/project_resolved.h"
#include "packer/types.h"

namespace qh::packer::msix {

struct Config {
  std::string Tool;
  std::string IdentityName;
  std::string Publisher;
  std::string PublisherDisplayName;
  std::string DisplayName;
  std::string Description;
  std::string ApplicationID;
  std::string BackgroundColor;
  std::string Language;
  std::string MinVersion;
  std::string MaxVersionTested;
  std::vector<std::string> Capabilities;
  std::string IconPath;
  // The configuration keys the three texts came from, named by refusals.
  std::string DisplayNameKey = "package.windows.msix.displayName";
  std::string DescriptionKey = "package.windows.msix.description";
  std::string PublisherDisplayNameKey = "package.windows.msix.publisherDisplayName";
  // The certificate file the package will be signed with, and the variable
  // that holds its password; empty when it is not signed from a file.
  std::string SigningCertificate;
  std::string SigningPasswordEnv;
};

class MsixPacker : public packer::Packer {
 public:
  // Copies the config and fills its blank values with the defaults.
  MsixPacker(Logger* logger, Config config);
  Result<PackageResult> pack(const Context& ctx, const PackOptions& options) override;
  // The options, the settings a manifest must be able to hold, the file
  // names, makeappx and the version as an MSIX version.
  Error preflight(const PackOptions& options) override;

  const Config& config() const { return config_; }

 private:
  Result<std::string> findTool() const;

  Logger* logger_;
  Config config_;
};

// The config with its blank values filled by the defaults.
Config withDefaults(Config config);

// The packer's settings from the resolved package.windows.msix section, the
// package texts and the build's icon.
Config configFromResolved(const config::ResolvedConfig& resolved, const std::string& iconPath);

}  // namespace qh::packer::msix
