#pragma once
// The two passes over a source file, each reading it with pread in large
// blocks: the scan finds its chunks (boundaries, ids and strong hashes), and
// the digest, which runs later a block at a time beside the compression,
// takes its MD5 and checks that the file still holds the chunks the scan
// found.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "deltapack/chunk_scanner.h"
#include "deltapack/chunker.h"
#include "packer/source_identity.h"

namespace qh::packer::delta {

constexpr size_t kReadBlockSize = 1 << 20;

// Opens a regular file for reading, its status in st; anything else (a
// folder, a pipe, a device) is refused without blocking on it.
Result<UniqueFd> openSourceFile(const std::string& path, struct stat& st);

struct FileScan {
  int64_t size = 0;
  std::vector<deltapack::ScannedChunk> chunks;
  std::string md5;  // of the bytes scanned, when the scan read the whole file; else empty
};

// Scans the file at path. Cancellation is checked between blocks and returns
// the context's own error; read failures are the file system's own errors.
// block is the caller's reusable read buffer. With identities, the file is
// checked against its record before and after the scan.
Result<FileScan> scanFile(const Context& ctx, const std::string& path, deltapack::Chunker& chunker, std::string& block,
                          const SourceIdentities* identities = nullptr);

// Scans the file as scanFile does, but as if a chunk started at offset
// start, and only until a chunk ends at or past stopAfter or the file ends.
// size is then where the last chunk ends.
Result<FileScan> scanRange(const Context& ctx, const std::string& path, deltapack::Chunker& chunker, std::string& block,
                           const SourceIdentities* identities, uint64_t start, uint64_t stopAfter);

// The MD5 of a scanned file, taken a block at a time. Bytes that differ from
// what the scan found (another size, a chunk with another strong hash) are
// "file changed while packaging"; read failures are the file system's own.
// With identities, the file is checked against its record when it is opened
// and once it has been read.
class FileDigest {
 public:
  FileDigest(const std::string& path, const FileScan& scan, const SourceIdentities* identities = nullptr)
      : path_(path), scan_(scan), identities_(identities) {}

  // Reads and digests the next block into block (the caller's reusable
  // buffer); true once the whole file is done.
  Result<bool> step(std::string& block);
  // The MD5 as lower-case hexadecimal, once step() said done.
  std::string md5() { return md5_.finishHex(); }

 private:
  Error check(const char* data, size_t size);
  Error changed() const;

  const std::string& path_;
  const FileScan& scan_;
  const SourceIdentities* identities_;
  UniqueFd fd_;
  uint64_t offset_ = 0;
  Digest md5_{Digest::Kind::MD5};
  deltapack::StrongHasher strong_;
  size_t chunk_ = 0;      // the chunk the next byte belongs to
  uint64_t inChunk_ = 0;  // bytes of that chunk seen so far
};

// Reads exactly size bytes at offset into out; a short file is an error.
Error readAt(int fd, const std::string& path, uint64_t offset, size_t size, char* out);

}  // namespace qh::packer::delta
