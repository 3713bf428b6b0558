#pragma once
// AppxManifest.xml of a packaged desktop application.

#include <string>
#include <vector>

#include "base/error.h"
#include "packer/packers/msix/identity.h"

namespace qh::packer::msix {

struct ManifestData {
  std::string IdentityName;
  std::string Version;
  std::string Publisher;
  std::string ProcessorArch;
  std::string DisplayName;
  std::string PublisherDisplayName;
  std::string Description;
  std::string PropertiesLogo;
  std::string Language;
  std::string MinVersion;
  std::string MaxVersionTested;
  std::string ApplicationID;
  std::string Executable;
  std::string VisualDisplayName;
  std::string VisualDescription;
  std::string Square150x150Logo;
  std::string Square44x44Logo;
  std::string BackgroundColor;
  std::vector<ManifestCapability> Capabilities;
};

// The manifest text; every value is XML-escaped, and a value XML 1.0
// cannot hold fails the render.
Result<std::string> renderManifest(const ManifestData& data);

}  // namespace qh::packer::msix
