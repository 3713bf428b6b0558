#pragma once
// The hashes a chunk is known by: its id (XXH64, seed 0, of exactly its bytes)
// and a stronger 128-bit XXH3 digest that tells two chunks apart when their
// ids meet. The id hash is an interface so that tests can force collisions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qh::deltapack {

// A reusable streaming hash that yields a chunk id.
class ChunkIdHash {
 public:
  virtual ~ChunkIdHash() = default;
  virtual void reset() = 0;
  virtual void update(const void* data, size_t size) = 0;
  virtual uint64_t digest() const = 0;
};

using ChunkIdHashFactory = std::function<std::unique_ptr<ChunkIdHash>()>;

// XXH64 with seed 0: the id every package uses.
std::unique_ptr<ChunkIdHash> newXXH64ChunkIdHash();

// The factory to use when none is given.
ChunkIdHashFactory defaultChunkIdHashFactory();

struct StrongHash {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const StrongHash&) const = default;
};

// Streaming XXH3-128.
class StrongHasher {
 public:
  StrongHasher();
  ~StrongHasher();
  StrongHasher(const StrongHasher&) = delete;
  StrongHasher& operator=(const StrongHasher&) = delete;
  void reset();
  void update(const void* data, size_t size);
  StrongHash digest() const;

 private:
  void* state_;
};

StrongHash strongHash(const void* data, size_t size);

// The id as 16 lower-case hexadecimal digits with leading zeros.
std::string hashToString(uint64_t id);

}  // namespace qh::deltapack
