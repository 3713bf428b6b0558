#pragma once
// The read of a source file, in large blocks with pread: it finds the
// file's chunks (boundaries, ids and strong hashes), hands each chunk's
// bytes to the caller as soon as the chunk is complete, and takes the
// file's MD5 from the same bytes, for a large file on a thread of its own
// (see DigestAside). A file that changes while it is read fails with
// "file changed while packaging".

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "deltapack/chunk_scanner.h"
#include "deltapack/chunker.h"
#include "packer/inputs/source_identity.h"
#include "packer/packers/delta/chunk_bytes.h"
#include "util/page_buffer.h"

namespace qh::packer::delta {

constexpr size_t kReadBlockSize = 1 << 20;
// Files of this size or more are read on a thread of their own beside the
// one that finds their chunks, and their MD5 is taken on another.
constexpr uint64_t kReadAsideFrom = uint64_t{4} << 20;

struct FileScan {
  int64_t size = 0;
  std::vector<deltapack::ScannedChunk> chunks;
  std::string md5;
};

// Called with each chunk of the file, in file order, and its bytes, which
// are valid only during the call. An error ends the read and is returned as
// it is.
using ChunkVisitor = std::function<Error(const deltapack::ScannedChunk&, const ChunkBytes& bytes)>;

// Called with each block of the file as it is read, in file order (offset:
// where the block starts in the file), with a view of its bytes that is
// valid only during the call; then, once the whole file has been read and
// checked, once more with no bytes and last set. A file that fails to read
// gets no last call. An error ends the read and is returned as it is.
using BlockVisitor = std::function<Error(uint64_t offset, std::string_view bytes, bool last)>;

// The read of a large file on a thread of its own, and its MD5 taken from
// the same blocks on another.
struct ReadAside;

// A file whose chunks have all been found and handed out; its read ends
// with finish(), which waits for its MD5 when that is taken aside and then
// checks that the file did not change while it was read.
class FileRead {
 public:
  // size: what its record says (without one, what it had when opened);
  // read: the bytes its chunks were found in; aside: its read aside, whose
  // MD5 may still be taken, or none when scan holds the MD5.
  FileRead(UniqueFd fd, const std::string& path, uint64_t size, uint64_t read, FileScan scan,
           std::unique_ptr<ReadAside> aside);
  FileRead(FileRead&&) noexcept;
  // The read aside must stop before the descriptor it reads is closed.
  FileRead& operator=(FileRead&&) = delete;
  ~FileRead();

  // Whether finish() waits for a digest still being taken.
  bool digesting() const { return aside_ != nullptr; }
  // The scan, once the file is read whole and passed its checks, which
  // then is told to seeBlock with last set (see BlockVisitor).
  Result<FileScan> finish(const SourceIdentities* identities, const BlockVisitor& seeBlock = {});

 private:
  UniqueFd fd_;
  const std::string* path_;
  uint64_t size_;
  uint64_t read_;
  FileScan scan_;
  std::unique_ptr<ReadAside> aside_;  // stopped before fd_ is closed
};

// Reads the file at path, on a thread of its own beside this one from
// readAsideFrom bytes on, and hands out its chunks; the MD5 of a file read
// aside is taken from its blocks on a thread of its own (see DigestAside),
// which finish() waits for. Cancellation is checked between blocks and returns the
// context's own error; read failures are the file system's own errors. A
// file read here is read into buffer, the caller's, reused from file to
// file; one read aside is scanned in the reader's own blocks. With
// identities, the file is checked against its record once it has been
// read, and one read aside also when it is opened; the bytes read must be
// as many as its record says (without one, as it had when opened).
// seeBlock, when given, sees the bytes as they are read. path outlives the
// read.
Result<FileRead> readChunks(const Context& ctx, const std::string& path, deltapack::Chunker& chunker,
                            util::PageBuffer& buffer, const SourceIdentities* identities,
                            const ChunkVisitor& visit = {}, uint64_t readAsideFrom = kReadAsideFrom,
                            const BlockVisitor& seeBlock = {});

// The whole read of one file: readChunks, then finish.
Result<FileScan> scanFile(const Context& ctx, const std::string& path, deltapack::Chunker& chunker,
                          util::PageBuffer& buffer, const SourceIdentities* identities, const ChunkVisitor& visit = {},
                          uint64_t readAsideFrom = kReadAsideFrom, const BlockVisitor& seeBlock = {});

}  // namespace qh::packer::delta
