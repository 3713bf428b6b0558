#pragma once
// The distinct chunk ids seen so far, shared by the threads that read the
// files: the first thread to claim an id compresses that chunk, the others
// only check that their chunk of that id is the same one.

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "deltapack/chunk_scanner.h"

namespace qh::packer::delta {

class ChunkClaims {
 public:
  enum class Claim { first, known, collision };

  ChunkClaims() : shards_(kShards) {}

  // first for the first chunk of its id; known for one of an id claimed
  // with the same length and strong hash; collision for another chunk
  // under a claimed id.
  Claim claim(const deltapack::ScannedChunk& chunk);

 private:
  static constexpr size_t kShards = 64;
  struct Known {
    uint64_t length;
    deltapack::StrongHash strong;
  };
  struct Shard {
    std::mutex mutex;
    std::unordered_map<uint64_t, Known> ids;
  };
  std::vector<Shard> shards_;
};

}  // namespace qh::packer::delta
