#pragma once
// Unpacking the resource archive of a release into a folder.

#include <string>

#include "base/error.h"

namespace qh::selfupdate {

// Extracts every entry of the zip at archivePath below destination, in
// archive order: folders 0755, files 0666 before the umask (the entries'
// own modes are not applied), links never created. An entry whose path
// would leave destination fails the call with "invalid file path: %s";
// entries written before it stay.
Error extractZip(const std::string& archivePath, const std::string& destination);

}  // namespace qh::selfupdate
