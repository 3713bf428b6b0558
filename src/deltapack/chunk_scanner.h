#pragma once
// The chunker fed block by block: the same boundaries and ids as
// Chunker::Chunk over the whole buffer, without holding the buffer. Each
// chunk also gets its strong hash. Needs minSize < maxSize, as every chunker
// of the system has.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deltapack/chunk_hash.h"
#include "deltapack/chunker.h"

namespace qh::deltapack {

struct ScannedChunk : Chunk {
  StrongHash Strong;
};

class ChunkScanner {
 public:
  // The first chunk starts at offset start of the buffer.
  explicit ChunkScanner(Chunker& chunker, uint64_t start = 0);

  // The next bytes of the buffer; appends every chunk they complete.
  void feed(const void* data, size_t size, std::vector<ScannedChunk>& out);
  // The end of the buffer; appends its last chunk, if any, and starts over.
  void finish(std::vector<ScannedChunk>& out);

 private:
  void startChunk();
  void emit(std::vector<ScannedChunk>& out);

  Chunker& chunker_;
  StrongHasher strong_;
  uint64_t chunkStart_ = 0;
  uint64_t position_ = 0;  // bytes of the current chunk seen so far
  uint64_t h_ = 0;
};

}  // namespace qh::deltapack
