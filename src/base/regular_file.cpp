/*
 * Opens and reads files under a byte limit, in two ways. The openers for regular files go through
 * openRegularEntry, which checks the file type by name and again on the descriptor, and hands back
 * the stat of the file really open. Their readers refuse an oversized file by that size first,
 * then measure what was read. The stream readers take other kinds of file too, wait in poll so
 * that a done context ends them, and count the bytes as they arrive.
 */
#include "base/regular_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/syserror.h"
#include "base/trusted_folder.h"
#include "base/whole_file.h"

namespace qh {
namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  // A regular mode would end up here too, so callers test S_ISREG first.
  return "not a regular file";
}

// "8 MiB" for whole mebibytes, else the bytes.
std::string limitText(int64_t bytes) {
  constexpr int64_t kMiB = 1 << 20;
  // 8388608 gives "8 MiB"; 1572864 is no whole number of mebibytes and gives "1572864 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return format("%d MiB", bytes / kMiB);
  return format("%d bytes", bytes);
}

Error tooLarge(const std::string& path, int64_t size, int64_t maxBytes) {
  return errorf("%s is %d bytes, more than the %s allowed", path, size, limitText(maxBytes));
}

// The regular file open at fd read to its end, at most maxBytes (also when
// it grows while it is read).
Result<std::string> readRegularRest(int fd, const std::string& path, int64_t maxBytes) {
  Result<std::string> bytes = readRest(fd, path, maxBytes);
  if (bytes.ok() && static_cast<int64_t>(bytes->size()) > maxBytes)
    return tooLarge(path, static_cast<int64_t>(bytes->size()), maxBytes);
  return bytes;
}

// The entry name of the folder open at dirFd (AT_FDCWD: the working
// folder), opened as openRegularFile opens a file.
Result<UniqueFd> openRegularEntry(int dirFd, const std::string& name, const std::string& path, int flags, mode_t mode,
                                  struct stat& info) {
  // A failed lookup is not an error yet: with O_CREAT the file may be about to be made, and
  // otherwise openat reports the reason. Under O_NOFOLLOW the link itself is examined, so the
  // error can call it a symbolic link.
  int looked = ::fstatat(dirFd, name.c_str(), &info, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0);
  if (looked == 0 && !S_ISREG(info.st_mode)) return notRegularFileError(path, info.st_mode);
  // The name may have come to mean a named pipe since the lookup; O_NONBLOCK keeps a read-only
  // open from hanging on it. The flag is cleared once the descriptor proves to be a regular file.
  UniqueFd fd(::openat(dirFd, name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return pathError("open", path, errno);
  // Overwrites info from the lookup, so the caller gets the size and mode of the open file, or of
  // the one just created.
  if (Error err = statRegularFile(fd.get(), path, info)) return err;
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Waits until fd has bytes, its end or an error to report, or ctx is done.
Error waitReadable(int fd, const Context& ctx) {
  for (;;) {
    if (Error err = ctx.err()) return err;
    pollfd fds[2] = {{fd, POLLIN, 0}, {ctx.waitFd(), POLLIN, 0}};
    // Without a context descriptor only fd is polled. A wake-up by the context alone goes round
    // the loop, where ctx.err() ends it.
    int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errorf("wait for input: %w", pathError("poll", "", errno));
    // Hang-up and error also set revents, so the following read gets to report them. A context
    // done in the meantime wins over ready input.
    if (fds[0].revents != 0) return ctx.err();
  }
}

}  // namespace

const Error ErrNotRegularFile = newError("not a regular file");

Error notRegularFileError(const std::string& path, mode_t mode) {
  return Error::make(format("%s is %s, not a regular file", path, kindOf(mode)), ErrNotRegularFile);
}

Result<UniqueFd> openRegularFile(const std::string& path, int flags, mode_t mode, struct stat& info) {
  return openRegularEntry(AT_FDCWD, path, path, flags, mode, info);
}

Result<UniqueFd> openRegularFileAt(int dirFd, const std::string& name, const std::string& path, int flags,
                                   struct stat& info) {
  // The mode is 0, so this is meant for entries that exist: a file created through O_CREAT would
  // get no permission bits.
  return openRegularEntry(dirFd, name, path, flags, 0, info);
}

Error statRegularFile(int fd, const std::string& path, struct stat& info) {
  if (::fstat(fd, &info) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(info.st_mode)) return notRegularFileError(path, info.st_mode);
  return Error();
}

Result<UniqueFd> openBoundedFile(const std::string& path, int64_t maxBytes) {
  struct stat info {};
  Result<UniqueFd> fd = openRegularFile(path, O_RDONLY, 0, info);
  if (!fd.ok()) return fd.error();
  // A file of exactly maxBytes passes. It can still grow after this, which is why readBoundedFile
  // has the length checked again after reading.
  if (info.st_size > maxBytes) return tooLarge(path, info.st_size, maxBytes);
  return fd;
}

Result<std::string> readBoundedFile(const std::string& path, int64_t maxBytes) {
  Result<UniqueFd> fd = openBoundedFile(path, maxBytes);
  if (!fd.ok()) return fd.error();
  return readRegularRest(fd->get(), path, maxBytes);
}

Result<StateFile> openStateFile(const std::string& path, int flags, mode_t mode) {
  StateFile file;
  Result<UniqueFd> fd = openRegularFile(path, flags, mode, file.info);
  if (!fd.ok()) return fd.error();
  file.fd = std::move(fd.value());
  // Judged from the stat of the open descriptor, not from the path. A finding does not fail the
  // open; it is left in the result for the caller to act on.
  file.foreignWriter = whyOthersCanChange(file.info, "it");
  return file;
}

Result<std::string> readStateFile(const StateFile& file, const std::string& path, int64_t maxBytes) {
  // This size dates from the open; growth since then is caught in readRegularRest.
  if (file.info.st_size > maxBytes) return tooLarge(path, file.info.st_size, maxBytes);
  return readRegularRest(file.fd.get(), path, maxBytes);
}

Result<std::string> readBoundedStream(int fd, const std::string& name, int64_t maxBytes, const Context& ctx) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    if (Error err = waitReadable(fd, ctx)) return err;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // EAGAIN can follow a wake-up when the descriptor is non-blocking; going back to the wait
    // avoids taking it for a failure.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return pathError("read", name, errno);
    if (n == 0) return bytes;
    // Checked before appending, so bytes never holds more than maxBytes. With a limit of 100000,
    // reads of 65536 and 34464 bytes fit; one byte more fails.
    if (static_cast<int64_t>(bytes.size()) + n > maxBytes)
      return errorf("%s is larger than the %s allowed", name, limitText(maxBytes));
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

Result<std::string> readBoundedPath(const std::string& path, int64_t maxBytes, const Context& ctx) {
  // With O_NONBLOCK, opening a named pipe does not wait for a writer; the waiting happens in poll
  // instead, where ctx can end it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return pathError("stat", path, errno);
  // Only a regular file's st_size foretells its length; for the rest the count in
  // readBoundedStream is the limit.
  if (S_ISREG(info.st_mode) && info.st_size > maxBytes) return tooLarge(path, info.st_size, maxBytes);
  return readBoundedStream(fd.get(), path, maxBytes, ctx);
}

}  // namespace qh
