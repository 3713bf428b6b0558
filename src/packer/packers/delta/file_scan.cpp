#include "packer/packers/delta/file_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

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

Result<UniqueFd> openSourceFile(const std::string& path, struct stat& st) {
  // O_NONBLOCK stays: it keeps the open of a pipe from hanging and does not
  // change reads of a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return newError(path + " is not a regular file");
  return fd;
}

Result<FileScan> scanFile(const Context& ctx, const std::string& path, deltapack::Chunker& chunker, std::string& block,
                          const SourceIdentities* identities) {
  return scanRange(ctx, path, chunker, block, identities, 0, UINT64_MAX);
}

Result<FileScan> scanRange(const Context& ctx, const std::string& path, deltapack::Chunker& chunker, std::string& block,
                           const SourceIdentities* identities, uint64_t start, uint64_t stopAfter) {
  struct stat st {};
  Result<UniqueFd> opened = openSourceFile(path, st);
  if (!opened) return opened.error();
  const UniqueFd fd = std::move(*opened);
  if (identities) {
    if (Error err = identities->checkOpenedStat(path, st)) return err;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > kReadBlockSize) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  if (block.size() < kReadBlockSize) block.resize(kReadBlockSize);
  deltapack::ChunkScanner scanner(chunker, start);
  FileScan scan;
  // The MD5 of a file read whole in one scan comes with it.
  std::optional<Digest> md5;
  if (start == 0 && stopAfter == UINT64_MAX) md5.emplace(Digest::Kind::MD5);
  uint64_t offset = start;
  const auto reachedStop = [&] {
    return !scan.chunks.empty() && scan.chunks.back().Offset + scan.chunks.back().Length >= stopAfter;
  };
  bool atEnd = false;
  while (!reachedStop()) {
    if (Error err = ctx.err()) return err;
    const ssize_t n = preadSome(fd.get(), block.data(), kReadBlockSize, offset);
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) {
      atEnd = true;
      break;
    }
    scanner.feed(block.data(), static_cast<size_t>(n), scan.chunks);
    if (md5) md5->update(block.data(), static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
    // A short read that reaches the size the file had when opened is its
    // end; the later reads of its chunks tell a file that changed since.
    if (static_cast<size_t>(n) < kReadBlockSize && offset == size) {
      atEnd = true;
      break;
    }
  }
  if (atEnd) {
    scanner.finish(scan.chunks);
    scan.size = static_cast<int64_t>(offset);
    if (md5) scan.md5 = md5->finishHex();
  } else {
    scan.size = static_cast<int64_t>(scan.chunks.back().Offset + scan.chunks.back().Length);
  }
  // Every chunk found is read again before the package is done, opened
  // against the record and its bytes checked against the chunk's strong
  // hash, so a change during this read cannot pass; only a file without
  // chunks is not read again.
  if (identities && scan.chunks.empty()) {
    if (Error err = identities->checkOpened(path, fd.get())) return err;
  }
  return scan;
}

Result<bool> FileDigest::step(std::string& block) {
  if (!fd_.valid()) {
    struct stat st {};
    Result<UniqueFd> opened = openSourceFile(path_, st);
    if (!opened) return opened.error();
    fd_ = std::move(*opened);
    if (identities_) {
      if (Error err = identities_->checkOpenedStat(path_, st)) return err;
    }
    if (st.st_size > static_cast<off_t>(kReadBlockSize)) ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (block.size() < kReadBlockSize) block.resize(kReadBlockSize);
  }
  const ssize_t n = preadSome(fd_.get(), block.data(), kReadBlockSize, offset_);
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
