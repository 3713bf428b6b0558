// The deflater of the archive's pieces: what deflating would not shrink is
// stored without being deflated, found from the bytes alone, while text is
// deflated as libdeflate deflates it.
#include "packer/packers/zip/piece_deflater.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <random>
#include <string>

#include "support/sample_bytes.h"

namespace qh::packer::zip {
namespace {

using qh::testing::randomBytes;
using qh::testing::repeat;
using qh::testing::wordBytes;

constexpr int kLevel = 6;

std::string libdeflated(const std::string& input) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(kLevel);
  std::string out(libdeflate_deflate_compress_bound(compressor, input.size()), '\0');
  out.resize(libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// The stream of a file's last piece.
std::string lastPiece(const std::string& input) {
  PieceDeflater deflater(kLevel);
  std::string out;
  size_t used = 0;
  EXPECT_FALSE(deflater.deflatePiece(input.data(), input.size(), true, out, used));
  out.resize(used);
  return out;
}

// Stored blocks of at most 65,535 bytes, the last one final.
std::string storedBlocks(const std::string& bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size(); at += 0xFFFF) {
    const size_t n = std::min<size_t>(0xFFFF, bytes.size() - at);
    const char final = at + n == bytes.size() ? 1 : 0;
    out += std::string{final, static_cast<char>(n & 0xFF), static_cast<char>(n >> 8), static_cast<char>(~n & 0xFF),
                       static_cast<char>((~n >> 8) & 0xFF)};
    out += bytes.substr(at, n);
  }
  return out;
}

// Bytes of 248 values, evenly: deflate's codes save a few bits in a
// thousand on them.
std::string nearlyRandomBytes(size_t size) {
  std::mt19937_64 rng(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng() % 248);
  return out;
}

TEST(PieceDeflater, APieceThatDeflatingWouldShrinkByAHairIsStoredAsItIs) {
  const std::string piece = nearlyRandomBytes(1 << 20);
  ASSERT_LT(libdeflated(piece).size() + 1000, storedBlocks(piece).size());
  EXPECT_TRUE(lastPiece(piece) == storedBlocks(piece));
}

TEST(PieceDeflater, LeavesToLibdeflateEveryPieceWithTextOrRepeatsInIt) {
  const std::pair<const char*, std::string> inputs[] = {
      {"text", wordBytes(1 << 20, 3)},
      {"random bytes repeated within the window", repeat(randomBytes(8 << 10, 4), 128)},
      {"random bytes, then text, in one probe", randomBytes(60 << 10, 5) + wordBytes(4 << 10, 6)},
      {"text with a little noise in every probe",
       [] {
         std::string mixed;
         for (int i = 0; i < 16; ++i) mixed += randomBytes(4 << 10, i) + wordBytes(60 << 10, i);
         return mixed;
       }()},
  };
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(lastPiece(input) == libdeflated(input));
  }
}

}  // namespace
}  // namespace qh::packer::zip
