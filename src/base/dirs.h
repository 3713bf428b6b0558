#pragma once
// Creating folders with all their missing parents, and putting a finished
// folder in place.

#include <sys/types.h>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qh {

// Like "mkdir -p": an existing folder is success; an existing non-folder,
// or a failure on the way, is "mkdir <path>: <reason>", and the folders made
// until then are removed again. A path of PATH_MAX bytes or more is refused
// before anything is made. The work grows with the path's length only, and
// stops with the context's error when ctx is cancelled.
Error makeDirs(const std::string& path, mode_t mode, const Context& ctx = Context());

// As makeDirs, and made gets the folders that this call made, shallowest
// first, each named by the part of path that ends with it: a folder that
// someone else made first is not among them. A folder just made is opened
// without following a link, so one swapped for a link is refused.
Error makeDirs(const std::string& path, mode_t mode, const Context& ctx, std::vector<std::string>& made);

// As makeDirs, for relative below the folder open as at, and no entry on
// the way is followed when it is a link: "mkdir <relative part>: ...".
Error makeDirsAt(int at, const std::string& relative, mode_t mode);

// Moves the folder staging (beside target) to target in one step. Whatever
// stood at target is swapped out and then removed, so target never shows a
// half-made folder. Errors are "rename <target>: ..." or
// "remove <staging>: ...".
Error moveFolderIntoPlace(const std::string& staging, const std::string& target);

// The working directory, or empty when it cannot be determined.
std::string workingDirectory();

// The running executable's path (/proc/self/exe), or empty when unknown.
std::string executablePath();

}  // namespace qh
