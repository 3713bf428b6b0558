#pragma once
// The entries of a folder in the order a zip archive lists them: the folder
// itself first, then each folder's entries in byte order of their names,
// depth first. Links are listed, never followed.

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "packer/packers/zip/entry_list.h"

namespace qh::packer::zip {

// The first failure to read an entry or a folder, or the context's error
// (checked before every entry), stops the walk.
Result<EntryList> walkFolder(const Context& ctx, const std::string& folder);

}  // namespace qh::packer::zip
