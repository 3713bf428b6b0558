#include "packer/packers/delta/file_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/digest.h"
#include "base/syserror.h"

namespace qh::packer::delta {
namespace {

// Bytes read at offset (0 at the end of the file), or -1 with errno set.
ssize_t preadSome(int fd, char* data, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace

Result<UniqueFd> openSourceFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return newError(path + " is not a regular file");
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<FileScan> scanFile(const Context& ctx, const std::string& path, deltapack::Chunker& chunker, std::string& block,
                          const SourceIdentities* identities) {
  return scanRange(ctx, path, chunker, block, identities, 0, UINT64_MAX);
}

Result<FileScan> scanRange(const Context& ctx, const std::string& path, deltapack::Chunker& chunker, std::string& block,
                           const SourceIdentities* identities, uint64_t start, uint64_t stopAfter) {
  Result<UniqueFd> opened = openSourceFile(path);
  if (!opened) return opened.error();
  const UniqueFd fd = std::move(*opened);
  if (identities) {
    if (Error err = identities->checkOpened(path, fd.get())) return err;
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  block.resize(kReadBlockSize);
  deltapack::ChunkScanner scanner(chunker, start);
  FileScan scan;
  uint64_t offset = start;
  const auto reachedStop = [&] {
    return !scan.chunks.empty() && scan.chunks.back().Offset + scan.chunks.back().Length >= stopAfter;
  };
  bool atEnd = false;
  while (!reachedStop()) {
    if (Error err = ctx.err()) return err;
    const ssize_t n = preadSome(fd.get(), block.data(), block.size(), offset);
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) {
      atEnd = true;
      break;
    }
    scanner.feed(block.data(), static_cast<size_t>(n), scan.chunks);
    offset += static_cast<uint64_t>(n);
  }
  if (identities) {
    if (Error err = identities->checkOpened(path, fd.get())) return err;
  }
  if (atEnd) {
    scanner.finish(scan.chunks);
    scan.size = static_cast<int64_t>(offset);
  } else {
    scan.size = static_cast<int64_t>(scan.chunks.back().Offset + scan.chunks.back().Length);
  }
  return scan;
}

Result<bool> FileDigest::step(std::string& block) {
  if (!fd_.valid()) {
    Result<UniqueFd> opened = openSourceFile(path_);
    if (!opened) return opened.error();
    fd_ = std::move(*opened);
    if (identities_) {
      if (Error err = identities_->checkOpened(path_, fd_.get())) return err;
    }
    ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    block.resize(kReadBlockSize);
  }
  const ssize_t n = preadSome(fd_.get(), block.data(), block.size(), offset_);
  if (n < 0) return pathError("read", path_, errno);
  if (n == 0) {
    if (static_cast<int64_t>(offset_) != scan_.size || chunk_ != scan_.chunks.size()) return changed();
    if (identities_) {
      if (Error err = identities_->checkOpened(path_, fd_.get())) return err;
    }
    fd_ = UniqueFd();
    return true;
  }
  md5_.update(block.data(), static_cast<size_t>(n));
  if (Error err = check(block.data(), static_cast<size_t>(n))) return err;
  offset_ += static_cast<uint64_t>(n);
  return false;
}

// Feeds the bytes to the strong hash of the chunks they belong to and
// compares each chunk once it is complete.
Error FileDigest::check(const char* data, size_t size) {
  while (size > 0) {
    if (chunk_ == scan_.chunks.size()) return changed();
    const deltapack::ScannedChunk& expected = scan_.chunks[chunk_];
    const auto take = static_cast<size_t>(std::min<uint64_t>(size, expected.Length - inChunk_));
    strong_.update(data, take);
    data += take;
    size -= take;
    inChunk_ += take;
    if (inChunk_ == expected.Length) {
      if (!(strong_.digest() == expected.Strong)) return changed();
      strong_.reset();
      inChunk_ = 0;
      ++chunk_;
    }
  }
  return Error();
}

Error FileDigest::changed() const { return fileChangedError(path_); }

Error readAt(int fd, const std::string& path, uint64_t offset, size_t size, char* out) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = preadSome(fd, out + done, size - done, offset + done);
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) return fileChangedError(path);
    done += static_cast<size_t>(n);
  }
  return Error();
}

}  // namespace qh::packer::delta
