#pragma once
// Opening and reading files that a user names (an icon, a licence, a
// template, a certificate): only a regular file is opened, without waiting
// on a FIFO or a device first, and a whole read is bounded by a size fitting
// the file's kind. The project file may also be a pipe: it is read bounded
// too, and waiting for its bytes ends with the run's context. The files the
// tool keeps its own state in are opened the same way, through
// openStateFile, which also says whether someone else could have written
// them.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace qh {

// The cause of every notRegularFileError.
extern const Error ErrNotRegularFile;

// "<path> is a named pipe, not a regular file" (a directory, a socket, a
// device, a symbolic link), that is(ErrNotRegularFile).
Error notRegularFileError(const std::string& path, mode_t mode);

// Opens path with flags (O_CLOEXEC added) when it is a regular file. What is
// not one is refused before it is opened, as opening a device can have
// effects of its own; the open itself does not block (O_NONBLOCK, cleared
// once the opened file is known to be regular). With O_NOFOLLOW in flags a
// link is refused too ("<path> is a symbolic link, not a regular file").
// info gets the file's status. A missing file is "open <path>: ..." that
// is(ErrNotExist).
Result<UniqueFd> openRegularFile(const std::string& path, int flags, mode_t mode, struct stat& info);

// openRegularFile of the entry name of the folder open at dirFd, path
// naming it in errors.
Result<UniqueFd> openRegularFileAt(int dirFd, const std::string& name, const std::string& path, int flags,
                                   struct stat& info);

// The status of the file open at fd, in info; one that is not a regular
// file is refused as openRegularFile refuses it, path naming it.
Error statRegularFile(int fd, const std::string& path, struct stat& info);

// Opens the regular file at path for reading and refuses one larger than
// maxBytes: "<path> is <n> bytes, more than the <limit> allowed".
Result<UniqueFd> openBoundedFile(const std::string& path, int64_t maxBytes);

// The whole content of the regular file at path, at most maxBytes (also
// when it grows while it is read).
Result<std::string> readBoundedFile(const std::string& path, int64_t maxBytes);

// A file of the tool's own state (the credentials, an output folder's
// record, the pack cache, the lock file), open and checked.
struct StateFile {
  UniqueFd fd;
  struct stat info {};
  // Why someone but the running user or root could have written it ("it is
  // owned by another user", "group or others can write it"); empty when no
  // one else could.
  std::string foreignWriter;
};

// Opens the state file at path as openRegularFile does (anything but a
// regular file is refused with an error naming it, and nothing waits on a
// FIFO), and judges who could have written it. flags say whether a link is
// followed (O_NOFOLLOW).
Result<StateFile> openStateFile(const std::string& path, int flags, mode_t mode = 0);

// The rest of the open state file at path, at most maxBytes: a larger one
// is "<path> is <n> bytes, more than the <limit> allowed".
Result<std::string> readStateFile(const StateFile& file, const std::string& path, int64_t maxBytes);

// fd read to its end, at most maxBytes: past that "<name> is larger than the
// <limit> allowed". Each read waits in poll() beside ctx's descriptor, so a
// pipe whose writer never writes nor closes ends with ctx's error. fd may be
// blocking (standard input): it is read only once poll() finds it readable.
Result<std::string> readBoundedStream(int fd, const std::string& name, int64_t maxBytes, const Context& ctx);

// The file at path (a regular file, a named pipe, /dev/fd/<n> of a shell's
// <(...), a device) read as readBoundedStream does. The open does not wait
// for a pipe's writer; a regular file larger than maxBytes is refused unread
// ("<path> is <n> bytes, more than the <limit> allowed"). A missing file is
// "open <path>: ..." that is(ErrNotExist).
Result<std::string> readBoundedPath(const std::string& path, int64_t maxBytes, const Context& ctx);

}  // namespace qh
