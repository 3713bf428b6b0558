#pragma once
// Content-defined chunking: a normalised gear hash over the bytes picks the
// boundaries, every chunk is named by its 64-bit id (XXH64, seed 0).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "deltapack/chunk_hash.h"

namespace qh::deltapack {

constexpr uint64_t kDefaultMinSize = 524288;   // 512 KiB
constexpr uint64_t kDefaultAvgSize = 1048576;  // 1 MiB
constexpr uint64_t kDefaultMaxSize = 2097152;  // 2 MiB

struct Chunk {
  uint64_t Offset = 0;
  uint64_t Length = 0;
  uint64_t Hash = 0;  // the chunk id
};

struct ChunkData : Chunk {
  std::string_view Data;  // a view into the chunked buffer
};

// floor(log2(value)); 0 for 0 and 1.
int logarithm2(uint64_t value);
// 2^bits - 1; all 64 bits set when bits is 64 or more, or negative.
uint64_t generateMask(int bits);

class Chunker {
 public:
  Chunker(uint64_t minSize, uint64_t avgSize, uint64_t maxSize, ChunkIdHashFactory idHash);
  Chunker(Chunker&&) noexcept = default;
  Chunker& operator=(Chunker&&) noexcept = default;

  uint64_t minSize() const { return minSize_; }
  uint64_t avgSize() const { return avgSize_; }
  uint64_t maxSize() const { return maxSize_; }
  uint64_t maskS() const { return maskS_; }
  uint64_t maskL() const { return maskL_; }

  // The chunks covering data in order, without gaps or overlaps.
  std::vector<deltapack::Chunk> chunk(std::string_view data);
  std::vector<ChunkData> chunkWithData(std::string_view data);

  // The length of the first chunk of data.
  uint64_t findChunkBoundary(std::string_view data) const;

  // One step of the boundary search of a chunk whose first `position` bytes
  // were seen already, over the next `size` bytes; h carries the rolling
  // value between steps and starts at 0 for every chunk. Reports how many
  // bytes it took and whether the chunk ends right after them.
  struct Step {
    size_t consumed;
    bool cut;
  };
  Step scanBoundary(const unsigned char* data, size_t size, uint64_t position, uint64_t& h) const;

  ChunkIdHash& hasher() { return *hasher_; }

 private:
  uint64_t minSize_;
  uint64_t avgSize_;
  uint64_t maxSize_;
  uint64_t maskS_;
  uint64_t maskL_;
  std::unique_ptr<ChunkIdHash> hasher_;
};

// A size of 0 takes its default. idHash defaults to XXH64.
Chunker newChunker(uint64_t minSize, uint64_t avgSize, uint64_t maxSize, ChunkIdHashFactory idHash = {});
Chunker newDefaultChunker(ChunkIdHashFactory idHash = {});

}  // namespace qh::deltapack
