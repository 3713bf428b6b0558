#pragma once
// Replacing the resource folder with the content of a resource archive,
// whole or not at all.

#include <string>

#include "base/error.h"

namespace qh::selfupdate {

// Unpacks the archive into a new folder beside resourceDir (beside the
// folder it leads to when it is a link) and, once every entry is written,
// puts that folder in resourceDir's place; the old content is then
// removed. Any failure leaves resourceDir as it was. The archive's bounds
// are those of extractZip.
Error replaceResources(const std::string& archivePath, const std::string& resourceDir);

}  // namespace qh::selfupdate
