#include "packer/packers/delta/chunk_claims.h"

namespace qh::packer::delta {

ChunkClaims::Claim ChunkClaims::claim(const deltapack::ScannedChunk& chunk) {
  // The low bits of an id are as good as any: ids are hashes.
  Shard& shard = shards_[chunk.Hash % kShards];
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto [it, inserted] = shard.ids.try_emplace(chunk.Hash, Known{chunk.Length, chunk.Strong});
  if (inserted) return Claim::first;
  const Known& known = it->second;
  return known.length == chunk.Length && known.strong == chunk.Strong ? Claim::known : Claim::collision;
}

}  // namespace qh::packer::delta
