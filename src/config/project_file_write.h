#pragma once
// Replacing the project file's content without ever leaving it half
// written: the new bytes go to a temporary file in the same folder, which
// then takes the old file's place by rename.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "base/error.h"

namespace qh::config {

// Writes data as the whole new content of path with the given permission
// bits, its writes, syncs and rename going through ops. Through a symbolic
// link the link's target is replaced. A file that is not writable fails
// before anything is written. Should the folder not allow a temporary file,
// the file is overwritten in place instead; a failed in-place write puts
// the original bytes back. Until the write is done the old and the new
// bytes are also kept in the temporary folder (in_place_copy.h): the next
// read of the file finishes a write that a kill stopped, and the error
// names the copy of the old bytes when they could not be put back.
Error replaceFileContents(const std::string& path, std::string_view data, mode_t permissions, FileOps& ops);

// Writes data over the start of the open file, then cuts the file to its
// length and flushes it. Stopped part way, the file holds the first bytes of
// data and its old bytes from there on.
Error overwriteFromStart(FileOps& ops, int fd, std::string_view data, const std::string& path);

}  // namespace qh::config
