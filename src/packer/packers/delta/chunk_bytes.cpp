/*
 * Presents a chunk scattered over several blocks as one run of bytes, copying only when there is
 * more than one piece.
 */
#include "packer/packers/delta/chunk_bytes.h"

#include <cstring>
#include <utility>

namespace qh::packer::delta {

ChunkBytes::ChunkBytes(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {
  for (std::string_view piece : pieces_) size_ += piece.size();
}

void ChunkBytes::copyTo(char* out) const {
  for (std::string_view piece : pieces_) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  }
}

Result<std::string_view> ChunkBytes::joined(util::PageBuffer& into) const {
  // This view points into the block itself, so it lasts only until that block is given back.
  if (pieces_.size() == 1) return pieces_.front();
  if (!into.reserve(size_)) return newError("out of memory for a chunk");
  copyTo(into.data());
  return std::string_view(into.data(), size_);
}

}  // namespace qh::packer::delta
