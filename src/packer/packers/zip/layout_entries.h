#pragma once
// The directory packer's layout of a package, listed instead of copied:
// the entries a zip archive of the staged layout folder holds, in the same
// order, each read straight from its source.

#include <cstdint>

#include "base/context.h"
#include "base/error.h"
#include "packer/packers/zip/entry_list.h"
#include "packer/types.h"

namespace qh::packer::zip {

// The layout folder "<name>-v<version>" first, then every folder's entries
// in byte order of their names, depth first: the application files below
// "package/", the extra files where they name (a later entry of a name
// takes its place). Folders get mode 0755 and folderTime; files and links
// the permission bits and modification time of their source, which is
// examined without following a link and, with options.Identities, checked
// against its record. Failures are the directory packer's: "invalid target
// file path %q: %w", "failed to copy file %s: %w" and the same for extra
// files, "unsupported file type: %s". The entries name their extra files
// by their place in options, which must outlive them.
Result<EntryList> listLayout(const Context& ctx, const PackOptions& options, int64_t folderTime);

}  // namespace qh::packer::zip
