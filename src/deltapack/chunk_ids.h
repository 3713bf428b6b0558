#pragma once
// A file's chunk ids in file order, repeats kept. Most files are one chunk,
// so one id is kept in place and only more are kept apart: a manifest of
// many small files holds no array per file.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace qh::deltapack {

class ChunkIds {
 public:
  ChunkIds() = default;
  // count ids, each 0 until set.
  explicit ChunkIds(size_t count);
  ChunkIds(std::initializer_list<uint64_t> ids);
  ChunkIds(const ChunkIds& other);
  ChunkIds(ChunkIds&& other) noexcept;
  ChunkIds& operator=(const ChunkIds& other);
  ChunkIds& operator=(ChunkIds&& other) noexcept;
  ~ChunkIds() { release(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint64_t* begin() { return size_ > 1 ? many_ : &one_; }
  uint64_t* end() { return begin() + size_; }
  const uint64_t* begin() const { return size_ > 1 ? many_ : &one_; }
  const uint64_t* end() const { return begin() + size_; }
  uint64_t& operator[](size_t i) { return begin()[i]; }
  uint64_t operator[](size_t i) const { return begin()[i]; }

 private:
  void release();
  // Takes other's ids, leaving it empty.
  void take(ChunkIds& other);

  size_t size_ = 0;
  union {
    uint64_t one_ = 0;
    uint64_t* many_;
  };
};

}  // namespace qh::deltapack
