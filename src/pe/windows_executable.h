#pragma once
// Stamping a Windows executable with an icon and a version resource.

#include <string>

#include "base/error.h"
#include "pe/executable_options.h"
#include "pe/resource_update.h"

namespace qh::pe {

// Resource identities the stamp writes, all in US English.
inline constexpr uint16_t kResourceTypeIcon = 3;
inline constexpr uint16_t kResourceTypeGroupIcon = 14;
inline constexpr uint16_t kResourceTypeVersion = 16;
inline constexpr uint16_t kLanguageEnglishUS = 1033;

// Writes the icon (when IconPath is set) and the version resource into the
// executable at path, keeping every other resource. On failure the file is
// left as it was.
Error customizeWindowsExecutable(const std::string& path, WindowsExecutableOptions options);

// Writes the ICO's images as icons 1..N and the group icon 1.
Error updateExecutableIcon(ResourceUpdate& handle, const std::string& iconPath);

}  // namespace qh::pe
