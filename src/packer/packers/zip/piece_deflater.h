#pragma once
// Deflates a file whole, or in pieces that joined in order form one raw
// deflate stream.
//
// A piece is deflated on its own, with nothing of the input before it, so
// the pieces of one file can be deflated on any threads in any order. A
// piece that is not its file's last has the final flag of its last block
// cleared and is ended by an empty stored block, which leaves the stream
// open and byte aligned for the next piece. A piece that deflating would
// not make smaller is written as stored blocks instead, and so is one that
// ShrinkCheck finds would not shrink, without being deflated first.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "packer/packers/zip/shrink_check.h"

struct libdeflate_compressor;

namespace qh::packer::zip {

class PieceDeflater {
 public:
  explicit PieceDeflater(int level);
  ~PieceDeflater();
  PieceDeflater(const PieceDeflater&) = delete;
  PieceDeflater& operator=(const PieceDeflater&) = delete;

  bool ready() const { return compressor_ != nullptr && check_.has_value(); }

  // Appends the deflate stream of all of input to out after its first used
  // bytes, growing out as needed; used then ends the appended bytes.
  Error deflateWhole(const char* input, size_t length, std::string& out, size_t& used);
  // The same for one piece of a file; last: the file's last piece, which
  // finishes the stream.
  Error deflatePiece(const char* input, size_t length, bool last, std::string& out, size_t& used);

 private:
  Error leaveOpen(std::string& out, size_t begin, size_t& used);

  libdeflate_compressor* compressor_ = nullptr;
  std::optional<ShrinkCheck> check_;
};

}  // namespace qh::packer::zip
