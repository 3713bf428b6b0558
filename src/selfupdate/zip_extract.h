#pragma once
// Unpacking the resource archive of a release into a folder.

#include <cstdint>
#include <string>

#include "base/error.h"

namespace qh::selfupdate {

// The most a resource archive may unpack to, 256 MiB. Real resource folders
// are a few MB; an archive that unpacks to more only fills the disk.
inline constexpr uint64_t kResourceUnpackLimit = uint64_t{256} << 20;

// Extracts every entry of the zip at archivePath below destination, in
// archive order: folders 0755, files 0666 before the umask (the entries'
// own modes are not applied), links never created. An entry whose path
// would leave destination fails the call with "invalid file path: %s".
// The files may hold limit bytes in all: an entry whose stated size would
// pass it is not begun, and one that passes it while it is written (its
// size was not stated) is removed; both fail the call. A file never grows
// past the size its header states. Entries written before a failure stay.
Error extractZip(const std::string& archivePath, const std::string& destination, uint64_t limit = kResourceUnpackLimit);

}  // namespace qh::selfupdate
