/*
 * Carries one unfinished chunk across feed() calls: the boundary search, the id hash and the
 * strong hash all take the same bytes. The id hasher belongs to the chunker, so chunking other
 * data with that chunker while a chunk is open would spoil its id.
 */
#include "deltapack/chunk_scanner.h"

namespace qh::deltapack {

ChunkScanner::ChunkScanner(Chunker& chunker, uint64_t start) : chunker_(chunker), chunkStart_(start) { startChunk(); }

void ChunkScanner::startChunk() {
  position_ = 0;
  h_ = 0;
  chunker_.hasher().reset();
  strong_.reset();
}

void ChunkScanner::emit(std::vector<ScannedChunk>& out) {
  ScannedChunk chunk;
  chunk.Offset = chunkStart_;
  chunk.Length = position_;
  chunk.Hash = chunker_.hasher().digest();
  chunk.Strong = strong_.digest();
  out.push_back(chunk);
  // Must come before startChunk(), which zeroes position_.
  chunkStart_ += position_;
  startChunk();
}

void ChunkScanner::feed(const void* data, size_t size, std::vector<ScannedChunk>& out) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const Chunker::Step step = chunker_.scanBoundary(bytes, size, position_, h_);
    chunker_.hasher().update(bytes, step.consumed);
    strong_.update(bytes, step.consumed);
    position_ += step.consumed;
    bytes += step.consumed;
    size -= step.consumed;
    if (step.cut) emit(out);
  }
}

void ChunkScanner::finish(std::vector<ScannedChunk>& out) {
  if (position_ > 0) emit(out);
  // The next buffer counts from 0, whatever start the constructor was given.
  chunkStart_ = 0;
  startChunk();
}

}  // namespace qh::deltapack
