#include "packer/packers/zip/piece_deflater.h"

#include <libdeflate.h>

#include <algorithm>
#include <string_view>

#include "packer/packers/zip/deflate_walk.h"

namespace qh::packer::zip {
namespace {

constexpr size_t kMaxStoredBlock = 0xFFFF;
constexpr size_t kStoredHeader = 5;  // the block's first byte, then LEN and NLEN
// An empty stored block's LEN and NLEN; its three header bits come before.
constexpr std::string_view kEmptyStoredLengths("\x00\x00\xFF\xFF", 4);

size_t storedSize(size_t length) {
  const size_t blocks = std::max<size_t>(1, (length + kMaxStoredBlock - 1) / kMaxStoredBlock);
  return length + blocks * kStoredHeader;
}

// Grows out to hold at least bound bytes after its first used ones.
void makeRoom(std::string& out, size_t used, size_t bound) {
  if (out.size() < used + bound) out.resize(std::max(out.size() * 2, used + bound));
}

// Writes input as stored blocks starting on a byte boundary; the last of
// them carries the final flag when last is set.
void appendStored(const char* input, size_t length, bool last, std::string& out, size_t& used) {
  makeRoom(out, used, storedSize(length));
  size_t done = 0;
  do {
    const size_t block = std::min(kMaxStoredBlock, length - done);
    char* header = out.data() + used;
    header[0] = static_cast<char>(last && done + block == length ? 1 : 0);
    header[1] = static_cast<char>(block & 0xFF);
    header[2] = static_cast<char>(block >> 8);
    header[3] = static_cast<char>(~block & 0xFF);
    header[4] = static_cast<char>((~block >> 8) & 0xFF);
    std::copy_n(input + done, block, header + kStoredHeader);
    used += kStoredHeader + block;
    done += block;
  } while (done < length);
}

}  // namespace

PieceDeflater::PieceDeflater(int level) : compressor_(::libdeflate_alloc_compressor(level)) {
  Result<ShrinkCheck> check = ShrinkCheck::create();
  if (check) check_.emplace(std::move(*check));
}

PieceDeflater::~PieceDeflater() {
  if (compressor_) ::libdeflate_free_compressor(compressor_);
}

Error PieceDeflater::deflateWhole(const char* input, size_t length, std::string& out, size_t& used) {
  const size_t bound = ::libdeflate_deflate_compress_bound(compressor_, length);
  makeRoom(out, used, bound);
  const size_t written = ::libdeflate_deflate_compress(compressor_, input, length, out.data() + used, bound);
  if (written == 0) return newError("deflate failed");
  used += written;
  return Error();
}

Error PieceDeflater::deflatePiece(const char* input, size_t length, bool last, std::string& out, size_t& used) {
  Result<bool> stored = check_->wouldNotShrink(input, length);
  if (!stored) return stored.error();
  if (*stored) {
    appendStored(input, length, last, out, used);
    return Error();
  }
  const size_t begin = used;
  if (Error err = deflateWhole(input, length, out, used)) return err;
  // Leaving the stream open adds at most the empty stored block.
  if (used - begin + kStoredHeader >= storedSize(length)) {
    used = begin;
    appendStored(input, length, last, out, used);
    return Error();
  }
  return last ? Error() : leaveOpen(out, begin, used);
}

// Walks the stream at out[begin, used) to find where its last block
// starts, clears that block's final flag and ends the stream with an empty
// stored block.
Error PieceDeflater::leaveOpen(std::string& out, size_t begin, size_t& used) {
  auto* stream = reinterpret_cast<unsigned char*>(out.data() + begin);
  const size_t length = used - begin;
  Result<DeflateBlocks> blocks = walkDeflate(stream, length);
  if (!blocks) return blocks.error();
  if ((blocks->endBit + 7) / 8 != length) return newError("deflate failed");
  const uint64_t lastHeaderBit = blocks->lastHeaderBit;
  const auto unusedBits = static_cast<unsigned>((8 - blocks->endBit % 8) % 8);  // after the last block's end
  stream[lastHeaderBit / 8] &= static_cast<unsigned char>(~(1u << (lastHeaderBit % 8)));
  // The bits after the last block's end are zero, so they can start the
  // empty stored block's header: it needs three of them.
  stream[length - 1] &= static_cast<unsigned char>(0xFFu >> unusedBits);
  makeRoom(out, used, 1 + kEmptyStoredLengths.size());
  if (unusedBits < 3) out[used++] = '\0';
  std::copy(kEmptyStoredLengths.begin(), kEmptyStoredLengths.end(), out.data() + used);
  used += kEmptyStoredLengths.size();
  return Error();
}

}  // namespace qh::packer::zip
