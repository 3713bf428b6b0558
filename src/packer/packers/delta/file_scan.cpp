#include "packer/packers/delta/file_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/digest.h"
#include "base/syserror.h"
#include "packer/packers/delta/block_reader.h"

namespace qh::packer::delta {
namespace {

// Bytes read at offset (0 at the end of the file), or -1 with errno set.
ssize_t preadSome(int fd, char* data, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The bytes of the file read so far that belong to chunks not yet handed
// out, kept in one piece: a chunk never spans two reads of the buffer.
class ChunkWindow {
 public:
  ChunkWindow(util::PageBuffer& buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  bool reserve() { return buffer_.capacity() >= capacity_ || buffer_.reserve(capacity_); }
  // Where the next block goes, after the bytes of the chunk in progress
  // have been moved to the front when the block would not fit behind them.
  char* nextBlock() {
    if (filled_ + kReadBlockSize > capacity_) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
      filled_ -= begin_;
      begin_ = 0;
    }
    return buffer_.data() + filled_;
  }
  void filled(size_t n) { filled_ += n; }
  // The bytes of the next chunk, of the given length.
  std::string_view take(uint64_t length) {
    const std::string_view bytes(buffer_.data() + begin_, length);
    begin_ += length;
    return bytes;
  }

 private:
  util::PageBuffer& buffer_;
  size_t capacity_;
  size_t begin_ = 0;   // where the chunk in progress starts
  size_t filled_ = 0;  // the bytes read into the buffer
};

Error visitFrom(std::vector<deltapack::ScannedChunk>& chunks, size_t first, ChunkWindow& window,
                const ChunkVisitor& visit) {
  for (size_t i = first; i < chunks.size(); ++i) {
    const std::string_view bytes = window.take(chunks[i].Length);
    if (!visit) continue;
    if (Error err = visit(chunks[i], bytes)) return err;
  }
  return Error();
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

Result<FileScan> scanFile(const Context& ctx, const std::string& path, deltapack::Chunker& chunker,
                          util::PageBuffer& buffer, const SourceIdentities* identities, const ChunkVisitor& visit,
                          uint64_t readAsideFrom, const BlockVisitor& seeBlock) {
  struct stat st {};
  Result<UniqueFd> opened = openSourceFile(path, st);
  if (!opened) return opened.error();
  const UniqueFd fd = std::move(*opened);
  if (identities) {
    if (Error err = identities->checkOpenedStat(path, st)) return err;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size > kReadBlockSize) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // A chunk in progress is shorter than the largest chunk, so a block always
  // fits behind it.
  ChunkWindow window(buffer, chunker.maxSize() + kReadBlockSize);
  if (!window.reserve()) return newError("out of memory for reading " + path);
  deltapack::ChunkScanner scanner(chunker);
  FileScan scan;
  uint64_t offset = 0;
  // The block is at window.nextBlock().
  const auto scanBlock = [&](const char* block, size_t n) {
    window.filled(n);
    if (seeBlock) {
      if (Error err = seeBlock(offset, std::string_view(block, n), false)) return err;
    }
    const size_t before = scan.chunks.size();
    scanner.feed(block, n, scan.chunks);
    offset += n;
    return visitFrom(scan.chunks, before, window, visit);
  };
  if (size >= readAsideFrom) {
    BlockReader reader(ctx, fd.get(), path, kReadBlockSize);
    for (;;) {
      Result<std::string_view> block = reader.next();
      if (!block) return block.error();
      if (block->empty()) break;
      char* into = window.nextBlock();
      std::memcpy(into, block->data(), block->size());
      if (Error err = scanBlock(into, block->size())) return err;
    }
    scan.md5 = reader.md5();
  } else {
    Digest md5(Digest::Kind::MD5);
    for (;;) {
      if (Error err = ctx.err()) return err;
      char* block = window.nextBlock();
      const ssize_t n = preadSome(fd.get(), block, kReadBlockSize, offset);
      if (n < 0) return pathError("read", path, errno);
      if (n == 0) break;
      const auto got = static_cast<size_t>(n);
      md5.update(block, got);
      if (Error err = scanBlock(block, got)) return err;
      // A short read that reaches the size the file had when opened is its
      // end; the check below tells a file that grew since.
      if (got < kReadBlockSize && offset == size) break;
    }
    scan.md5 = md5.finishHex();
  }
  const size_t before = scan.chunks.size();
  scanner.finish(scan.chunks);
  if (Error err = visitFrom(scan.chunks, before, window, visit)) return err;
  if (offset != size) return fileChangedError(path);
  if (identities) {
    if (Error err = identities->checkOpened(path, fd.get())) return err;
  }
  if (seeBlock) {
    if (Error err = seeBlock(offset, {}, true)) return err;
  }
  scan.size = static_cast<int64_t>(offset);
  return scan;
}

}  // namespace qh::packer::delta
