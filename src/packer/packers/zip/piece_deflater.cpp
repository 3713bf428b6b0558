#include "packer/packers/zip/piece_deflater.h"

#include <libdeflate.h>

#include <algorithm>
#include <string_view>

namespace qh::packer::zip {
namespace {

constexpr size_t kMaxStoredBlock = 0xFFFF;
constexpr size_t kStoredHeader = 5;  // the block's first byte, then LEN and NLEN
constexpr size_t kScratchSize = 256 << 10;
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
  inflaterReady_ = ::inflateInit2(&inflater_, -15) == Z_OK;
}

PieceDeflater::~PieceDeflater() {
  if (inflaterReady_) ::inflateEnd(&inflater_);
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

// Decodes the stream at out[begin, used) block by block to find where its
// last block starts, clears that block's final flag and ends the stream
// with an empty stored block. The decoder stops before every block header
// and tells how many bits of the last byte it took are still unread.
Error PieceDeflater::leaveOpen(std::string& out, size_t begin, size_t& used) {
  if (::inflateReset(&inflater_) != Z_OK) return newError("deflate failed");
  scratch_.resize(kScratchSize);
  auto* stream = reinterpret_cast<Bytef*>(out.data() + begin);
  inflater_.next_in = stream;
  inflater_.avail_in = static_cast<uInt>(used - begin);
  uint64_t lastHeaderBit = 0;
  unsigned unusedBits = 0;  // after the last block's end
  for (;;) {
    inflater_.next_out = reinterpret_cast<Bytef*>(scratch_.data());
    inflater_.avail_out = static_cast<uInt>(scratch_.size());
    const int rc = ::inflate(&inflater_, Z_BLOCK);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) return newError("deflate failed");
    // Stopped before a header (128), or after the last block (128 + 64).
    const auto unread = static_cast<unsigned>(inflater_.data_type & 7);
    if ((inflater_.data_type & 192) == 128) lastHeaderBit = uint64_t{inflater_.total_in} * 8 - unread;
    if ((inflater_.data_type & 192) == 192) unusedBits = unread;
  }
  if (inflater_.total_in != used - begin) return newError("deflate failed");
  stream[lastHeaderBit / 8] &= static_cast<Bytef>(~(1u << (lastHeaderBit % 8)));
  // The bits after the last block's end are zero, so they can start the
  // empty stored block's header: it needs three of them.
  stream[used - begin - 1] &= static_cast<Bytef>(0xFFu >> unusedBits);
  makeRoom(out, used, 1 + kEmptyStoredLengths.size());
  if (unusedBits < 3) out[used++] = '\0';
  std::copy(kEmptyStoredLengths.begin(), kEmptyStoredLengths.end(), out.data() + used);
  used += kEmptyStoredLengths.size();
  return Error();
}

}  // namespace qh::packer::zip
