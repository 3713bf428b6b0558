/*
 * Collects central directory headers in memory blocks and, when a path beside the archive is
 * given, moves each block that cannot fit the next header into an unlinked file. Callers ask
 * room() for a string and append their header to it. drain() emits the file's bytes first and the
 * blocks in memory after them, which keeps the headers in the order they were added. spooled_ is
 * both the next write position and the amount to read back.
 */
#include "packer/packers/zip/directory_spool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/syserror.h"
#include "base/temp_files.h"

namespace qh::packer::zip {
namespace {

constexpr size_t kBlockSize = 1 << 20;

Error spoolFailure(std::string_view op, int err) {
  return newError(std::string(op) + " central directory spool: " + errnoText(err));
}

}  // namespace

DirectorySpool::DirectorySpool(std::string beside) : beside_(std::move(beside)) {}

Result<std::string*> DirectorySpool::room(size_t bytes) {
  // Room is measured against capacity, so appending up to the requested bytes never reallocates
  // the block. With 1048576 bytes reserved and 1048500 used, 76 are left, and an 80-byte header
  // moves on.
  if (!blocks_.empty() && blocks_.back().capacity() - blocks_.back().size() >= bytes) return &blocks_.back();
  if (!blocks_.empty() && !beside_.empty()) {
    if (Error err = setDown(blocks_.back())) return err;
    blocks_.back().clear();
    if (blocks_.back().capacity() >= bytes) return &blocks_.back();
    blocks_.pop_back();
  }
  blocks_.emplace_back().reserve(std::max(kBlockSize, bytes));
  return &blocks_.back();
}

Error DirectorySpool::setDown(const std::string& block) {
  if (!spool_.valid()) {
    Result<UniqueFd> made = makeUnlinkedFileBeside(beside_);
    if (!made) return made.error();
    spool_ = std::move(*made);
  }
  for (std::string_view rest = block; !rest.empty();) {
    const ssize_t n = ::pwrite(spool_.get(), rest.data(), rest.size(), static_cast<off_t>(spooled_));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so it is reported as EIO instead of looping forever.
    if (n <= 0) return spoolFailure("write", n < 0 ? errno : EIO);
    rest.remove_prefix(static_cast<size_t>(n));
    spooled_ += static_cast<uint64_t>(n);
  }
  return Error();
}

Error DirectorySpool::drain(const std::function<Error(std::string_view)>& emit) {
  if (spooled_ > 0) {
    std::string piece(kBlockSize, '\0');
    for (uint64_t at = 0; at < spooled_;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), spooled_ - at));
      const ssize_t n = ::pread(spool_.get(), piece.data(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return spoolFailure("read", n < 0 ? errno : EIO);
      if (Error err = emit(std::string_view(piece.data(), static_cast<size_t>(n)))) return err;
      at += static_cast<uint64_t>(n);
    }
    spool_.reset();
    spooled_ = 0;
  }
  for (std::string& block : blocks_) {
    if (Error err = emit(block)) return err;
    // Swapping with an empty string frees each block once it is emitted; clear() would keep its
    // capacity.
    std::string().swap(block);
  }
  blocks_.clear();
  return Error();
}

size_t DirectorySpool::held() const {
  size_t bytes = 0;
  for (const std::string& block : blocks_) bytes += block.size();
  return bytes;
}

}  // namespace qh::packer::zip
