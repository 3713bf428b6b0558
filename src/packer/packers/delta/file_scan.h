#pragma once
// The one pass over a source file: read with pread in large blocks, each
// block feeding the file's MD5 and the chunk scanner.

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/unique_fd.h"
#include "base/error.h"
#include "deltapack/chunk_scanner.h"
#include "deltapack/chunker.h"
#include "packer/source_identity.h"

namespace qh::packer::delta {

constexpr size_t kReadBlockSize = 1 << 20;

// Opens a regular file for reading; anything else (a folder, a pipe, a
// device) is refused without blocking on it.
Result<UniqueFd> openSourceFile(const std::string& path);

struct FileScan {
  int64_t size = 0;
  std::string md5;  // lower-case hexadecimal
  std::vector<deltapack::ScannedChunk> chunks;
};

// Scans the file at path. Cancellation is checked between blocks and returns
// the context's own error; read failures are the file system's own errors.
// block is the caller's reusable read buffer. With identities, the file is
// checked against its record before and after the scan.
Result<FileScan> scanFile(const Context& ctx, const std::string& path, deltapack::Chunker& chunker,
                          std::string& block, const SourceIdentities* identities = nullptr);

// Reads exactly size bytes at offset into buffer; a short file is an error.
Error readAt(int fd, const std::string& path, uint64_t offset, size_t size, std::string& buffer);

}  // namespace qh::packer::delta
