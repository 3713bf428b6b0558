#include "packer/packers/delta/file_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "base/digest.h"
#include "base/regular_file.h"
#include "base/syserror.h"
#include "packer/packers/delta/block_reader.h"
#include "packer/packers/delta/digest_aside.h"

namespace qh::packer::delta {
namespace {

// O_NONBLOCK keeps the open of a pipe from hanging and does not change
// reads of a regular file.
int openReadOnly(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

// Bytes read at offset (0 at the end of the file), or -1 with errno set.
ssize_t preadSome(int fd, char* data, size_t size, uint64_t offset) {
  for (;;) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A file opened without a status of its own fails its read when it is no
// longer a regular file (a pipe, a folder): its status then says what it is.
Error readFailure(int fd, const std::string& path, int readErrno) {
  struct stat st {};
  Error notRegular = statRegularFile(fd, path, st);
  return is(notRegular, ErrNotRegularFile) ? notRegular : pathError("read", path, readErrno);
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
    if (Error err = visit(chunks[i], ChunkBytes({bytes}))) return err;
  }
  return Error();
}

// Reads the file on this thread into buffer, taking its MD5 and chunks from
// there; size is the size it is expected to have. Returns the bytes read.
Result<uint64_t> scanHere(const Context& ctx, int fd, const std::string& path, uint64_t size,
                          deltapack::Chunker& chunker, util::PageBuffer& buffer, FileScan& scan,
                          const ChunkVisitor& visit, const BlockVisitor& seeBlock) {
  // A chunk in progress is shorter than the largest chunk, so a block always
  // fits behind it.
  ChunkWindow window(buffer, chunker.maxSize() + kReadBlockSize);
  if (!window.reserve()) return newError("out of memory for reading " + path);
  deltapack::ChunkScanner scanner(chunker);
  Digest md5(Digest::Kind::MD5);
  uint64_t offset = 0;
  for (;;) {
    if (Error err = ctx.err()) return err;
    char* block = window.nextBlock();
    const ssize_t n = preadSome(fd, block, kReadBlockSize, offset);
    if (n < 0) return readFailure(fd, path, errno);
    if (n == 0) break;
    const auto got = static_cast<size_t>(n);
    md5.update(block, got);
    window.filled(got);
    if (seeBlock) {
      if (Error err = seeBlock(offset, std::string_view(block, got), false)) return err;
    }
    const size_t before = scan.chunks.size();
    scanner.feed(block, got, scan.chunks);
    offset += got;
    if (Error err = visitFrom(scan.chunks, before, window, visit)) return err;
    // A short read that reaches the expected size is the file's end; past
    // that size it has grown, which FileRead::finish tells.
    if ((got < kReadBlockSize && offset == size) || offset > size) break;
  }
  const size_t before = scan.chunks.size();
  scanner.finish(scan.chunks);
  if (Error err = visitFrom(scan.chunks, before, window, visit)) return err;
  scan.md5 = md5.finishHex();
  return offset;
}

// The blocks handed out by a reader that hold bytes of chunks not yet
// handed out, oldest first.
class HeldBlocks {
 public:
  HeldBlocks(BlockReader& reader, size_t index) : reader_(reader), index_(index) {}

  void add(std::string_view block) {
    blocks_.push_back({end_, block});
    end_ += block.size();
  }
  // The pieces of the held blocks that bytes offset .. offset + length - 1
  // of the file lie in.
  ChunkBytes bytesOf(uint64_t offset, uint64_t length) const {
    std::vector<std::string_view> pieces;
    for (const Held& held : blocks_) {
      const uint64_t end = held.offset + held.bytes.size();
      if (end <= offset || held.offset >= offset + length) continue;
      const uint64_t from = std::max(offset, held.offset);
      const uint64_t to = std::min(offset + length, end);
      pieces.push_back(held.bytes.substr(from - held.offset, to - from));
    }
    return ChunkBytes(std::move(pieces));
  }
  // Gives back the blocks that hold no byte from offset on.
  void giveBackBefore(uint64_t offset) {
    while (!blocks_.empty() && blocks_.front().offset + blocks_.front().bytes.size() <= offset) {
      reader_.giveBack(index_);
      blocks_.pop_front();
    }
  }

 private:
  struct Held {
    uint64_t offset;  // in the file
    std::string_view bytes;
  };
  BlockReader& reader_;
  const size_t index_;  // the reader's number
  std::deque<Held> blocks_;
  uint64_t end_ = 0;
};

Error visitFrom(std::vector<deltapack::ScannedChunk>& chunks, size_t first, HeldBlocks& held,
                const ChunkVisitor& visit) {
  for (size_t i = first; i < chunks.size(); ++i) {
    if (visit) {
      if (Error err = visit(chunks[i], held.bytesOf(chunks[i].Offset, chunks[i].Length))) return err;
    }
    held.giveBackBefore(chunks[i].Offset + chunks[i].Length);
  }
  return Error();
}

// The blocks a reader may read ahead of the ones taken back: a chunk in
// progress is shorter than the largest chunk, so it lies in at most this
// many blocks but two.
size_t ringFor(const deltapack::Chunker& chunker) {
  return static_cast<size_t>((chunker.maxSize() + kReadBlockSize - 1) / kReadBlockSize) + 3;
}

// The readers of a read aside's blocks: the chunk scan and the digest.
enum : size_t { kScanning, kDigesting, kReaders };

// Finds the chunks in the very blocks the read aside hands out. Returns the
// bytes read.
Result<uint64_t> scanAside(BlockReader& reader, deltapack::Chunker& chunker, FileScan& scan, const ChunkVisitor& visit,
                           const BlockVisitor& seeBlock) {
  HeldBlocks held(reader, kScanning);
  deltapack::ChunkScanner scanner(chunker);
  uint64_t offset = 0;
  for (;;) {
    Result<std::string_view> block = reader.next(kScanning);
    if (!block) return block.error();
    if (block->empty()) break;
    held.add(*block);
    if (seeBlock) {
      if (Error err = seeBlock(offset, *block, false)) return err;
    }
    const size_t before = scan.chunks.size();
    scanner.feed(block->data(), block->size(), scan.chunks);
    offset += block->size();
    if (Error err = visitFrom(scan.chunks, before, held, visit)) return err;
  }
  const size_t before = scan.chunks.size();
  scanner.finish(scan.chunks);
  if (Error err = visitFrom(scan.chunks, before, held, visit)) return err;
  return offset;
}

// A source file opened for its one read, and the size it is read to.
struct OpenedSource {
  UniqueFd fd;
  uint64_t size = 0;
};

// A file read here that the build has recorded as a regular file is read
// to its recorded size without a status of its own at the open: the check
// once it has been read (and the size read) tells one that changed since
// the record, before or during the read. Any other file is examined as it
// is opened.
Result<OpenedSource> openForScan(const std::string& path, const SourceIdentities* identities, uint64_t readAsideFrom) {
  const FileIdentity* seen = identities ? identities->find(path) : nullptr;
  if (seen && S_ISREG(seen->mode) && static_cast<uint64_t>(seen->size) < readAsideFrom) {
    UniqueFd fd(openReadOnly(path));
    if (!fd.valid()) return pathError("open", path, errno);
    return OpenedSource{std::move(fd), static_cast<uint64_t>(seen->size)};
  }
  struct stat st {};
  Result<UniqueFd> opened = openRegularFile(path, O_RDONLY, 0, st);
  if (!opened) return opened.error();
  if (identities) {
    if (Error err = identities->checkOpenedStat(path, st)) return err;
  }
  return OpenedSource{std::move(*opened), static_cast<uint64_t>(st.st_size)};
}

}  // namespace

struct ReadAside {
  ReadAside(const Context& ctx, int fd, const std::string& path, size_t ring)
      : blocks(ctx, fd, path, kReadBlockSize, ring, kReaders), digest(blocks, kDigesting) {}
  // The digest reads the blocks' ring until it is stopped.
  ~ReadAside() { digest.stop(); }
  ReadAside(const ReadAside&) = delete;
  ReadAside& operator=(const ReadAside&) = delete;

  BlockReader blocks;
  DigestAside digest;
};

FileRead::FileRead(UniqueFd fd, const std::string& path, uint64_t size, uint64_t read, FileScan scan,
                   std::unique_ptr<ReadAside> aside)
    : fd_(std::move(fd)), path_(&path), size_(size), read_(read), scan_(std::move(scan)), aside_(std::move(aside)) {}

FileRead::FileRead(FileRead&&) noexcept = default;
FileRead::~FileRead() = default;

Result<FileScan> FileRead::finish(const SourceIdentities* identities, const BlockVisitor& seeBlock) {
  if (read_ != size_) return fileChangedError(*path_);
  if (aside_) {
    Result<std::string> md5 = aside_->digest.finish();
    if (!md5) return md5.error();
    scan_.md5 = std::move(*md5);
  }
  if (identities) {
    if (Error err = identities->checkOpened(*path_, fd_.get())) return err;
  }
  if (seeBlock) {
    if (Error err = seeBlock(read_, {}, true)) return err;
  }
  scan_.size = static_cast<int64_t>(read_);
  return std::move(scan_);
}

Result<FileRead> readChunks(const Context& ctx, const std::string& path, deltapack::Chunker& chunker,
                            util::PageBuffer& buffer, const SourceIdentities* identities, const ChunkVisitor& visit,
                            uint64_t readAsideFrom, const BlockVisitor& seeBlock) {
  Result<OpenedSource> opened = openForScan(path, identities, readAsideFrom);
  if (!opened) return opened.error();
  UniqueFd fd = std::move(opened->fd);
  const uint64_t size = opened->size;
  if (size > kReadBlockSize) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  FileScan scan;
  std::unique_ptr<ReadAside> aside;
  if (size >= readAsideFrom) aside = std::make_unique<ReadAside>(ctx, fd.get(), path, ringFor(chunker));
  Result<uint64_t> read = aside ? scanAside(aside->blocks, chunker, scan, visit, seeBlock)
                                : scanHere(ctx, fd.get(), path, size, chunker, buffer, scan, visit, seeBlock);
  if (!read) return read.error();
  return FileRead(std::move(fd), path, size, *read, std::move(scan), std::move(aside));
}

Result<FileScan> scanFile(const Context& ctx, const std::string& path, deltapack::Chunker& chunker,
                          util::PageBuffer& buffer, const SourceIdentities* identities, const ChunkVisitor& visit,
                          uint64_t readAsideFrom, const BlockVisitor& seeBlock) {
  Result<FileRead> read = readChunks(ctx, path, chunker, buffer, identities, visit, readAsideFrom, seeBlock);
  if (!read) return read.error();
  return read->finish(identities, seeBlock);
}

}  // namespace qh::packer::delta
