/*
 * Manages the storage behind a list of ids, where size_ alone tells which union member is in use.
 * Every change of size_ must therefore go along with the matching member.
 */
#include "deltapack/chunk_ids.h"

#include <algorithm>

namespace qh::deltapack {

ChunkIds::ChunkIds(size_t count) : size_(count) {
  if (size_ > 1) many_ = new uint64_t[size_]();
}

ChunkIds::ChunkIds(std::initializer_list<uint64_t> ids) : ChunkIds(ids.size()) {
  std::copy(ids.begin(), ids.end(), begin());
}

ChunkIds::ChunkIds(const ChunkIds& other) : ChunkIds(other.size_) { std::copy(other.begin(), other.end(), begin()); }

ChunkIds::ChunkIds(ChunkIds&& other) noexcept { take(other); }

ChunkIds& ChunkIds::operator=(const ChunkIds& other) {
  // The copy is complete before the old array is released.
  if (this != &other) *this = ChunkIds(other);
  return *this;
}

ChunkIds& ChunkIds::operator=(ChunkIds&& other) noexcept {
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

void ChunkIds::release() {
  if (size_ > 1) delete[] many_;
  size_ = 0;
  one_ = 0;
}

void ChunkIds::take(ChunkIds& other) {
  size_ = other.size_;
  if (size_ > 1) {
    many_ = other.many_;
  } else {
    one_ = other.one_;
  }
  // With size 0 the other object's destructor does not delete the array taken here.
  other.size_ = 0;
  other.one_ = 0;
}

}  // namespace qh::deltapack
