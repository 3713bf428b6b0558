#pragma once
// Opening and reading files that a user names (an icon, a licence, a
// template, a certificate): only a regular file is opened, without waiting
// on a FIFO or a device first, and a whole read is bounded by a size fitting
// the file's kind.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh {

// "<path> is a named pipe, not a regular file" (a directory, a socket, a device).
Error notRegularFileError(const std::string& path, mode_t mode);

// Opens path with flags (O_CLOEXEC added) when it is a regular file. What is
// not one is refused before it is opened, as opening a device can have
// effects of its own; the open itself does not block (O_NONBLOCK, cleared
// once the opened file is known to be regular). info gets the file's status.
// A missing file is "open <path>: ..." that is(ErrNotExist).
Result<UniqueFd> openRegularFile(const std::string& path, int flags, mode_t mode, struct stat& info);

// Opens the regular file at path for reading and refuses one larger than
// maxBytes: "<path> is <n> bytes, more than the <limit> allowed".
Result<UniqueFd> openBoundedFile(const std::string& path, int64_t maxBytes);

// The whole content of the regular file at path, at most maxBytes (also
// when it grows while it is read).
Result<std::string> readBoundedFile(const std::string& path, int64_t maxBytes);

}  // namespace qh
