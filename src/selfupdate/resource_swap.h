#pragma once
// Replacing the resource folder with the content of a resource archive,
// whole or not at all.

#include <string>

#include "base/error.h"

namespace qh::selfupdate {

// Unpacks the archive over a copy of resourceDir in a new folder beside it
// (beside the folder it leads to when it is a link) and, once every entry
// is written, puts that folder in resourceDir's place; the old folder is
// then removed. Files the archive does not hold stay. Any failure leaves resourceDir as it was. The archive's bounds
// are those of extractZip.
Error replaceResources(const std::string& archivePath, const std::string& resourceDir);

}  // namespace qh::selfupdate
