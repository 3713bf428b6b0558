#pragma once
// The bytes of one chunk as they lie in the blocks read: one piece, or
// several when the chunk spans blocks. They are copied only by whoever needs
// them in one piece.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "util/page_buffer.h"

namespace qh::packer::delta {

class ChunkBytes {
 public:
  explicit ChunkBytes(std::vector<std::string_view> pieces);

  uint64_t size() const { return size_; }
  // Copies the bytes to out, which has room for size() bytes.
  void copyTo(char* out) const;
  // The bytes in one piece: the piece itself, or the pieces copied into
  // into.
  Result<std::string_view> joined(util::PageBuffer& into) const;

 private:
  std::vector<std::string_view> pieces_;
  uint64_t size_ = 0;
};

}  // namespace qh::packer::delta
