/*
 * Streams data into a temporary file and renames it over the target path at the end. After create,
 * write may run many times before commit or discard, and the destructor discards what was not
 * committed. fd_ at -1 means nothing to close, committed_ no temporary file to remove.
 */
#include "packer/packers/delta/output_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <utility>

#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"

namespace qh::packer::delta {
namespace {

std::string temporaryName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t salt = std::random_device{}();
  return path::join(path::dir(path), format(".%s.%d-%x-%d.tmp", path::base(path), static_cast<int64_t>(getpid()),
                                            salt, counter.fetch_add(1)));
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::string& path, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::string temp = temporaryName(path);
    // O_EXCL refuses a name that already exists; each clash takes the next counter value, for at
    // most 101 tries.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return OutputFile(path, std::move(temp), fd);
    if (errno != EEXIST || attempt >= 100) return pathError("open", path, errno);
  }
}

// The source is left with fd_ -1 and committed_ true, so its destructor does nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)),
      tempPath_(std::move(other.tempPath_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

OutputFile::~OutputFile() { discard(); }

Error OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

Error OutputFile::commit() {
  // Clearing fd_ first keeps discard from closing the descriptor twice. If close or rename fails,
  // committed_ stays false and discard still removes the temporary file.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return pathError("close", path_, errno);
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) return pathError("rename", path_, errno);
  committed_ = true;
  return Error();
}

void OutputFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!committed_) {
    ::unlink(tempPath_.c_str());
    committed_ = true;
  }
}

}  // namespace qh::packer::delta
