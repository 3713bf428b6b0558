#pragma once
// The entries of one folder, read through a handle that is closed on every
// way out; the one place that reads a folder's listing.

#include <string>
#include <vector>

#include "base/error.h"

namespace qh {

struct FolderEntry {
  enum class Kind { Folder, Link, File, Other };
  std::string name;
  Kind kind = Kind::Other;  // of the entry itself: a link is never followed
};

// The entries of folder but "." and "..", in the order the system lists
// them. A kind the listing does not tell is taken with lstat. Errors are
// "open <folder>: ...", "lstat <folder>/<name>: ..." and
// "readdirent <folder>: ...".
Result<std::vector<FolderEntry>> readFolderEntries(const std::string& folder);

// readFolderEntries sorted by name, byte by byte.
Result<std::vector<FolderEntry>> readSortedFolderEntries(const std::string& folder);

}  // namespace qh
