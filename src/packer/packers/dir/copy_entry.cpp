/*
 * Puts one file or link at a place below an open layout folder. copyEntry looks at the source's
 * type, has openParents walk down to the target folder one handle at a time, then passes that
 * handle to copyLink or copyRegular, which remove the old entry and create the new one relative to
 * it. Full target paths are built for error messages only. A failure can leave new folders or a
 * partly written file behind, which the caller has to clear away.
 */
#include "packer/packers/dir/copy_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"

namespace qh::packer::dir {
namespace {

// Opens (making it first when missing) every folder of parts below the
// layout, never following a link. Returns the innermost handle.
Result<UniqueFd> openParents(const LayoutDir& layout, const std::vector<std::string>& parts) {
  // A duplicate, so that replacing current in the loop leaves the layout's own handle open. With
  // no parts, the duplicate itself is returned.
  UniqueFd current(::fcntl(layout.fd(), F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return pathError("open", layout.path(), errno);
  std::string shown = layout.path();
  for (const std::string& part : parts) {
    shown = path::join(shown, part);
    // An existing name is accepted here whatever it is; the openat below then fails unless it is a
    // real folder.
    if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
      return pathError("mkdir", shown, errno);
    }
    const int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Saved because fstatat may overwrite errno. The link test only chooses the message, as the
      // open has failed either way.
      const int err = errno;
      struct stat st {};
      if (::fstatat(current.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return errorf("mkdir %s: refusing to write through a symbolic link", shown);
      }
      return pathError("mkdir", shown, err);
    }
    current.reset(next);
  }
  return current;
}

// Removes a file, link or empty folder; a missing entry is no error.
Error removeAt(int dirFd, const std::string& name, const std::string& shown) {
  if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) return Error();
  // unlinkat without AT_REMOVEDIR reports a folder as EISDIR or EPERM. The second try removes only
  // an empty folder, so a filled one ends in the error below, with the errno of that second try.
  if (errno == EISDIR || errno == EPERM) {
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) return Error();
  }
  return pathError("remove", shown, errno);
}

Error copyLink(const std::string& source, int dirFd, const std::string& name, const std::string& shown,
               const SourceIdentities* identities) {
  Result<std::string> target = readLinkTarget(source);
  if (!target) return target.error();
  // Checked before removeAt, so a link that does not match its record leaves the old entry in
  // place.
  if (identities) {
    if (Error err = identities->checkLinkText(source, *target)) return err;
  }
  if (Error err = removeAt(dirFd, name, shown)) return err;
  if (::symlinkat(target->c_str(), dirFd, name.c_str()) != 0) return pathError("symlink", shown, errno);
  return Error();
}

// Returns 0 or the errno. One write may take fewer bytes than asked, so the loop goes on from the
// first byte not yet written.
int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

// Copies in the kernel where it can, else through a buffer. Returns 0 or
// the errno of the failure; *readSide tells which file it came from.
int copyContent(int from, int to, bool* readSide) {
  for (;;) {
    // Null offsets make the kernel advance both file positions, so each call continues after the
    // last one, and so does the read loop below if it has to take over. 1 << 30 caps one call at 1
    // GiB: a file of 2.5 GiB needs at least three calls that copy and one that returns 0.
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    // These errors mean that the kernel cannot copy between this pair of files, not that the data
    // is bad, so the buffer loop takes over.
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    *readSide = errno == EIO;
    // One call covers both files and gives a single errno, so EIO is put down to the source and
    // the others to the target.
    return errno;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *readSide = true;
      return errno;
    }
    if (int err = writeAll(to, buffer.data(), static_cast<size_t>(n))) return err;
  }
}

Error copyRegular(const std::string& source, mode_t perm, int dirFd, const std::string& name, const std::string& shown,
                  const SourceIdentities* identities) {
  // O_NONBLOCK: a named pipe put in the file's place must not hang the
  // open; reads of a regular file are not affected by it.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in.valid()) return pathError("open", source, errno);
  // The check gets the open handle, the same one the content is read from, so a later change of
  // what the path names does not matter.
  if (identities) {
    if (Error err = identities->checkOpened(source, in.get())) return err;
  }
  if (Error err = removeAt(dirFd, name, shown)) return err;
  // With the old entry gone, O_EXCL makes the open fail if anything has taken the name again, so
  // existing content is never written over.
  UniqueFd out(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perm));
  if (!out.valid()) return pathError("open", shown, errno);
  // Stays false when writeAll fails, which makes the message name the target.
  bool readSide = false;
  if (int err = copyContent(in.get(), out.get(), &readSide)) {
    return readSide ? pathError("read", source, err) : pathError("write", shown, err);
  }
  if (identities) {
    if (Error err = identities->checkOpened(source, in.get())) return err;
  }
  // The umask may have cut the mode given to openat: 0775 under umask 022 creates 0755, and this
  // sets 0775 again.
  if (::fchmod(out.get(), perm) != 0) return pathError("chmod", shown, errno);
  // Closed by hand because some file systems report a failed write only at close, and a destructor
  // could not return that.
  if (int err = out.close()) return pathError("close", shown, err);
  return Error();
}

}  // namespace

Result<LayoutDir> LayoutDir::open(const std::string& path) {
  // O_NOFOLLOW covers only the last element of path; links in the folders above it are still
  // followed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  return LayoutDir(path, std::move(fd));
}

Error copyEntry(const std::string& source, const LayoutDir& layout, const std::string& relName,
                const SourceIdentities* identities) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return pathError("lstat", source, errno);
  // "package/lib/a.so" gives the folders "package" and "lib" and the name "a.so".
  std::vector<std::string> parts = split(relName, "/");
  const std::string name = parts.back();
  parts.pop_back();
  Result<UniqueFd> parent = openParents(layout, parts);
  if (!parent) return parent.error();
  const std::string shown = path::join(layout.path(), relName);
  if (S_ISLNK(st.st_mode)) return copyLink(source, parent->get(), name, shown, identities);
  // The parent folders have already been made when an unsupported type is refused.
  if (!S_ISREG(st.st_mode)) return errorf("unsupported file type: %s", modeString(st.st_mode));
  // The mask drops setuid, setgid and sticky: 04755 is copied as 0755.
  return copyRegular(source, st.st_mode & 0777, parent->get(), name, shown, identities);
}

std::string modeString(unsigned mode) {
  std::string text;
  if (S_ISDIR(mode)) text += 'd';
  if (S_ISLNK(mode)) text += 'L';
  if (S_ISBLK(mode)) text += 'D';
  if (S_ISFIFO(mode)) text += 'p';
  if (S_ISSOCK(mode)) text += 'S';
  if (mode & S_ISUID) text += 'u';
  if (mode & S_ISGID) text += 'g';
  if (S_ISCHR(mode)) text += 'c';
  if (mode & S_ISVTX) text += 't';
  if (text.empty()) text.push_back('-');
  static const char letters[] = "rwxrwxrwx";
  // The mask moves from owner read (0400) down to others execute (0001), so 0754 gives
  // "rwxr-xr--". A regular file with mode 04755 reads "urwxr-xr-x", its "u" standing in place of
  // the "-".
  for (int bit = 0; bit < 9; ++bit) text += (mode & (0400u >> bit)) ? letters[bit] : '-';
  return text;
}

}  // namespace qh::packer::dir
