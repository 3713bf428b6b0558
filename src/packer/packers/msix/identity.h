#pragma once
// Names inside the MSIX manifest: the identity name, the application id
// and the declared capabilities.

#include <string>
#include <string_view>
#include <vector>

namespace qh::packer::msix {

// Used when sanitising leaves nothing of the identity name.
inline constexpr const char* kFallbackIdentityName = "QuillHaven.App";

// ASCII letters and digits, every other run of characters one "."; no "."
// at either end.
std::string sanitizeMSIXIdentityName(std::string_view text);

// ASCII letters and digits, other runs one "_"; "App" when empty, "App_"
// before a leading digit; at most 39 bytes.
std::string sanitizeMSIXApplicationID(std::string_view text);

struct ManifestCapability {
  std::string Name;
  bool Restricted = false;
  std::string XMLNamespace;  // always empty
};

// Trimmed, blanks and case-insensitive repeats dropped; runFullTrust is
// restricted. Nothing left: runFullTrust alone.
std::vector<ManifestCapability> normalizeManifestCapabilities(const std::vector<std::string>& names);

}  // namespace qh::packer::msix
