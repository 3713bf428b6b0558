/*
 * Cuts a buffer into chunks where the low bits of a rolling gear hash are all zero.
 * chunkWithData() asks findChunkBoundary() for one length after another and hashes that stretch
 * into its id; the search itself is scanBoundary(), which can also be resumed over partial input.
 * The hash shifts left by one per byte, so a mask of n low bits depends on at most the last n
 * bytes hashed.
 */
#include "deltapack/chunker.h"

#include <algorithm>

#include "deltapack/gear.h"

namespace qh::deltapack {

int logarithm2(uint64_t value) {
  int bits = 0;
  while (value > 1) {
    value >>= 1;
    ++bits;
  }
  return bits;
}

uint64_t generateMask(int bits) {
  // Shifting a 64-bit value by 64 or more, or by a negative count, is undefined, so those cases
  // never reach the shift.
  if (bits < 0 || bits >= 64) return ~uint64_t{0};
  return (uint64_t{1} << bits) - 1;
}

Chunker::Chunker(uint64_t minSize, uint64_t avgSize, uint64_t maxSize, ChunkIdHashFactory idHash)
    : minSize_(minSize), avgSize_(avgSize), maxSize_(maxSize) {
  const int bits = logarithm2(avgSize_);
  // With an average of 1 MiB, bits is 20: maskS_ has 21 low bits and maskL_ has 19. A cut is thus
  // about four times as likely per byte once the chunk has reached its average size.
  maskS_ = generateMask(bits + 1);
  maskL_ = generateMask(bits - 1);
  hasher_ = idHash ? idHash() : newXXH64ChunkIdHash();
}

Chunker newChunker(uint64_t minSize, uint64_t avgSize, uint64_t maxSize, ChunkIdHashFactory idHash) {
  return Chunker(minSize ? minSize : kDefaultMinSize, avgSize ? avgSize : kDefaultAvgSize,
                 maxSize ? maxSize : kDefaultMaxSize, std::move(idHash));
}

Chunker newDefaultChunker(ChunkIdHashFactory idHash) {
  return newChunker(kDefaultMinSize, kDefaultAvgSize, kDefaultMaxSize, std::move(idHash));
}

Chunker::Step Chunker::scanBoundary(const unsigned char* data, size_t size, uint64_t position, uint64_t& h) const {
  size_t i = 0;
  // The first minSize bytes of a chunk never enter the hash.
  if (position < minSize_) {
    // Skipped bytes still count as consumed. With a minimum of 524288, position 524200 and 1000
    // bytes of input, 88 are skipped and hashing starts at the 89th.
    const uint64_t skip = std::min<uint64_t>(size, minSize_ - position);
    i = skip;
    position += skip;
  }
  const GearTable& gear = gearTable();
  uint64_t hash = h;
  while (i < size) {
    if (position >= maxSize_) break;
    // Below the average size the stricter mask applies, from it on the looser.
    const bool small = position < avgSize_;
    const uint64_t mask = small ? maskS_ : maskL_;
    // Ends the stretch where the mask changes or the chunk must end. position is below limit here,
    // so the subtraction cannot wrap and the round takes at least one byte.
    const uint64_t limit = small ? std::min(avgSize_, maxSize_) : maxSize_;
    const size_t end = i + std::min<uint64_t>(size - i, limit - position);
    const size_t start = i;
    // Two bytes per round: h2 = 4h + 2g0 + g1 keeps the dependency chain at
    // one shift and one addition per pair; h1 is the value after the first.
    for (; i + 2 <= end; i += 2) {
      const uint64_t g0 = gear[data[i]];
      const uint64_t g1 = gear[data[i + 1]];
      const uint64_t h1 = (hash << 1) + g0;
      const uint64_t h2 = (hash << 2) + ((g0 << 1) + g1);
      // The single | tests both values with one branch per pair. If both match, the first wins, as
      // it would when going byte by byte.
      if (((h1 & mask) == 0) | ((h2 & mask) == 0)) {
        const bool first = (h1 & mask) == 0;
        h = first ? h1 : h2;
        return {i + (first ? 1 : 2), true};
      }
      hash = h2;
    }
    // An odd byte left before end is taken alone, so how the input is split does not move a
    // boundary.
    if (i < end) {
      hash = (hash << 1) + gear[data[i]];
      ++i;
      if ((hash & mask) == 0) {
        h = hash;
        return {i, true};
      }
    }
    position += i - start;
  }
  h = hash;
  // Reaching maxSize_ cuts without a hash match; otherwise the input ran out and h lets the caller
  // go on.
  return {i, position >= maxSize_};
}

uint64_t Chunker::findChunkBoundary(std::string_view data) const {
  const uint64_t n = data.size();
  if (n <= minSize_) return n;
  const uint64_t end = std::min(n, maxSize_);
  uint64_t h = 0;
  const Step step = scanBoundary(reinterpret_cast<const unsigned char*>(data.data()), end, 0, h);
  return step.cut ? step.consumed : end;
}

std::vector<ChunkData> Chunker::chunkWithData(std::string_view data) {
  std::vector<ChunkData> chunks;
  uint64_t offset = 0;
  while (offset < data.size()) {
    const std::string_view rest = data.substr(offset);
    const uint64_t length = findChunkBoundary(rest);
    ChunkData chunk;
    chunk.Offset = offset;
    chunk.Length = length;
    chunk.Data = rest.substr(0, length);
    hasher_->reset();
    hasher_->update(chunk.Data.data(), chunk.Data.size());
    chunk.Hash = hasher_->digest();
    chunks.push_back(chunk);
    offset += length;
  }
  return chunks;
}

std::vector<deltapack::Chunk> Chunker::chunk(std::string_view data) {
  std::vector<ChunkData> withData = chunkWithData(data);
  // Slices off the Data views, leaving offset, length and id.
  return std::vector<deltapack::Chunk>(withData.begin(), withData.end());
}

}  // namespace qh::deltapack
