/*
 * Computes chunk ids and strong digests with the xxHash library. Each hasher owns a library state
 * from constructor to destructor and is ready for update at once, since the constructor resets it.
 * Taking a digest leaves the state as it is, so reset must come before the bytes of another chunk.
 */
#include "deltapack/chunk_hash.h"

#include <xxhash.h>

#include "base/format.h"

namespace qh::deltapack {
namespace {

class XXH64ChunkIdHash : public ChunkIdHash {
 public:
  XXH64ChunkIdHash() : state_(XXH64_createState()) { reset(); }
  ~XXH64ChunkIdHash() override { XXH64_freeState(state_); }
  void reset() override { XXH64_reset(state_, 0); }
  void update(const void* data, size_t size) override { XXH64_update(state_, data, size); }
  uint64_t digest() const override { return XXH64_digest(state_); }

 private:
  XXH64_state_t* state_;
};

XXH3_state_t* xxh3(void* state) { return static_cast<XXH3_state_t*>(state); }

// The streaming and the one-shot digest both pass through here, so equal bytes compare equal
// either way.
StrongHash fromCanonical(XXH128_hash_t h) { return StrongHash{h.low64, h.high64}; }

}  // namespace

std::unique_ptr<ChunkIdHash> newXXH64ChunkIdHash() { return std::make_unique<XXH64ChunkIdHash>(); }

ChunkIdHashFactory defaultChunkIdHashFactory() { return newXXH64ChunkIdHash; }

StrongHasher::StrongHasher() : state_(XXH3_createState()) { reset(); }
StrongHasher::~StrongHasher() { XXH3_freeState(xxh3(state_)); }
void StrongHasher::reset() { XXH3_128bits_reset(xxh3(state_)); }
void StrongHasher::update(const void* data, size_t size) { XXH3_128bits_update(xxh3(state_), data, size); }
StrongHash StrongHasher::digest() const { return fromCanonical(XXH3_128bits_digest(xxh3(state_))); }

StrongHash strongHash(const void* data, size_t size) { return fromCanonical(XXH3_128bits(data, size)); }

// The id 255 becomes 00000000000000ff; the fixed width makes text order match numeric order.
std::string hashToString(uint64_t id) { return format("%016x", id); }

}  // namespace qh::deltapack
