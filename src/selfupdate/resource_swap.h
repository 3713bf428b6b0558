#pragma once
// Replacing the resource folder with the content of a resource archive,
// whole or not at all.

#include <string>

#include "base/error.h"

namespace qh::selfupdate {

// Unpacks the archive over a copy of resourceDir in a new folder beside it
// and, once every entry is written, puts that folder, with the old one's
// mode, in resourceDir's place; the old folder is then removed. Files the
// archive does not hold stay. A link at resourceDir is refused, and any
// failure leaves resourceDir as it was. The archive's bounds are those of
// extractZip.
Error replaceResources(const std::string& archivePath, const std::string& resourceDir);

}  // namespace qh::selfupdate
