#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/temp_names.h"

namespace qh {

ssize_t FileOps::write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }

Result<AtomicFile> AtomicFile::create(const std::string& target, mode_t mode, Permissions permissions) {
  return open(target, mode, permissions, nullptr);
}

Result<AtomicFile> AtomicFile::create(const std::string& target, mode_t mode, FileOps& ops) {
  return open(target, mode, Permissions::exact, &ops);
}

Result<AtomicFile> AtomicFile::open(const std::string& target, mode_t mode, Permissions permissions, FileOps* ops) {
  mode &= 07777;
  bool exact = permissions == Permissions::exact;
  for (int attempt = 0;; ++attempt) {
    std::string temp = temporaryPathFor(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exact ? 0600 : mode);
    if (fd >= 0 && !holdNewTemporary(fd, temp)) {
      ::close(fd);  // a run that removes dead ones took it first: theirs now
      if (attempt < 100) continue;
      return errorf("open %s: another run removed its temporary before it was held", target);
    }
    if (fd >= 0) {
      AtomicFile file(target, std::move(temp), fd, mode, ops);
      file.held_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (!exact) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) file.mode_ = st.st_mode & 07777;
      } else if (::fchmod(fd, 0600) != 0) {  // the exact bits come at commit
        return pathError("chmod", target, errno);
      }
      return file;
    }
    if (errno != EEXIST || attempt >= 100) {
      int err = errno;
      Error error = pathError("open", target, err);
      errno = err;  // callers may choose a fallback by it
      return error;
    }
  }
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      tempPath_(std::move(other.tempPath_)),
      fd_(std::exchange(other.fd_, -1)),
      held_(std::exchange(other.held_, -1)),
      handOverFolder_(std::exchange(other.handOverFolder_, {})),
      mode_(other.mode_),
      ops_(other.ops_),
      handedOver_(other.handedOver_),
      done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() { discard(); }

Error AtomicFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ops_ ? ops_->write(fd_, data.data(), data.size()) : ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return pathError("write", target_, n < 0 ? errno : EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error AtomicFile::sync() {
  if ((ops_ ? ops_->fsync(fd_) : ::fsync(fd_)) != 0) return pathError("sync", target_, errno);
  return Error();
}

Error AtomicFile::handOver() {
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return pathError("close", target_, errno);
  handedOver_ = true;
  if (::unlink(tempPath_.c_str()) != 0 && errno != ENOENT) return pathError("remove", tempPath_, errno);
  // The program makes the file itself, so this writer cannot hold it from
  // its start: it holds the folder the file is made in instead.
  Result<std::pair<std::string, UniqueFd>> folder = makeHeldFolderBeside(target_, 0700);
  if (!folder) return folder.error();
  handOverFolder_ = folder->first;
  tempPath_ = path::join(handOverFolder_, path::base(target_));
  releaseHold();
  held_ = folder->second.release();
  return Error();
}

Error AtomicFile::commit() {
  int fd = std::exchange(fd_, -1);
  // Until now only the owner could read the file, and no one could run it:
  // a download is checked before it is given its bits.
  if (fd >= 0 && ::fchmod(fd, mode_) != 0) {
    int err = errno;
    ::close(fd);
    return pathError("chmod", target_, err);
  }
  if (fd >= 0 && ::close(fd) != 0) return pathError("close", target_, errno);
  if (handedOver_ && ::chmod(tempPath_.c_str(), mode_) != 0) return pathError("chmod", target_, errno);
  int renamed = ops_ ? ops_->rename(tempPath_.c_str(), target_.c_str()) : ::rename(tempPath_.c_str(), target_.c_str());
  if (renamed != 0) return pathError("rename", target_, errno);
  done_ = true;
  removeHandOverFolder();
  releaseHold();
  return Error();
}

void AtomicFile::releaseHold() {
  if (held_ >= 0) ::close(std::exchange(held_, -1));
}

// What the program left beside the file stays, for the clean-up of a later
// run once this one no longer holds the folder.
void AtomicFile::removeHandOverFolder() {
  if (!handOverFolder_.empty()) ::rmdir(std::exchange(handOverFolder_, {}).c_str());
}

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!done_) {
    ::unlink(tempPath_.c_str());
    done_ = true;
  }
  removeHandOverFolder();
  releaseHold();
}

}  // namespace qh
