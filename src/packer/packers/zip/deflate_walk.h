#pragma once
// Where the blocks of a raw deflate stream lie, found by walking its
// Huffman codes without decoding a byte of what they stand for: each code
// is looked up only for its length, and a match's distance only skipped.

#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace qh::packer::zip {

struct DeflateBlocks {
  uint64_t lastHeaderBit = 0;  // where the block with the final flag starts
  uint64_t endBit = 0;         // just after that block's end
};

// Walks the stream at data, size bytes, from its first bit to the end of
// its final block; a stream that is no valid deflate or that runs past
// size bytes is "deflate failed".
Result<DeflateBlocks> walkDeflate(const unsigned char* data, size_t size);

}  // namespace qh::packer::zip
