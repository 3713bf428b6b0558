#pragma once
// Laying out the package folder: application files under "package/", extra
// files at their destinations.

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "packer/types.h"

namespace qh::packer::msix {

// A clean '/'-separated path that stays inside the package, its names kept
// as they are, spaces included (cleanPackagePath): "path is empty" for ""
// or ".", "path escapes package root" for "..", an absolute path or
// anything with ":".
Result<std::string> normalizeWindowsPackageRelPath(std::string_view path);

// Copies one entry without following a link: links are recreated, regular
// files copied, anything else refused. With identities, the source is
// checked against its record before and after it is read.
Error copyEntry(const std::string& source, const std::string& destination,
                const SourceIdentities* identities = nullptr);

// Application files into <contentRoot>/package, then the extra files; the
// context is checked before each file.
Error copyPackageFiles(const Context& ctx, const PackOptions& options, const std::string& contentRoot);

// Removes a file or a folder with its content; nothing when it is absent.
Error removeExisting(const std::string& path);

}  // namespace qh::packer::msix
