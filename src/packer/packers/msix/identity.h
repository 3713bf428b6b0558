#pragma once
// Names inside the MSIX manifest: the identity name, the application id
// and the declared capabilities.

#include <string>
#include <string_view>
#include <vector>

namespace qh::packer::msix {

// Used when sanitising leaves nothing of the identity name.
inline constexpr const char* kFallbackIdentityName = "QuillHaven.App";

// A name Windows accepts as a package identity: 3 to 50 characters of
// letters, digits, "-" and ".", no dot-separated part a reserved device
// name. Letters and digits are kept; every other run of characters, "-"
// too, is one "." (none at either end), so names made by earlier versions
// stay as they were; cut to 50; a reserved part is joined to its neighbour
// with "-"; "-App" makes a short name or a lone reserved one valid.
std::string sanitizeMSIXIdentityName(std::string_view text);

// An id of 1 to 64 characters of dot-separated parts that each begin with
// a letter and hold only letters and digits. A valid id is kept; otherwise
// every run of other characters is one "." (none at either end), a part
// that begins with a digit is joined to the part before it ("App" before a
// leading one), and the id is cut to 64. "App" when nothing is left.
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
