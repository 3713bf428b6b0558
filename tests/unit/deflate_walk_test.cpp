// The walk over a deflate stream's codes finds its last block and its end
// where a real decoder does, for streams of every block kind.
#include "packer/packers/zip/deflate_walk.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <bit>
#include <random>
#include <string>

#include "support/sample_bytes.h"

namespace qh::packer::zip {
namespace {

using qh::testing::randomBytes;
using qh::testing::wordBytes;

std::string deflated(const std::string& input, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(compressor, input.size()), '\0');
  out.resize(libdeflate_deflate_compress(compressor, input.data(), input.size(), out.data(), out.size()));
  libdeflate_free_compressor(compressor);
  return out;
}

// zlib's decoder, stopped before each block: where the last block starts
// and where the stream ends.
DeflateBlocks decodedBlocks(const std::string& stream) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::string scratch(1 << 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  DeflateBlocks blocks;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(scratch.data());
    z.avail_out = static_cast<uInt>(scratch.size());
    const int rc = inflate(&z, Z_BLOCK);
    const uint64_t bit = uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
    if ((z.data_type & 192) == 128) blocks.lastHeaderBit = bit;
    if ((z.data_type & 192) == 192) blocks.endBit = bit;
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  return blocks;
}

// Bytes far from even: each value about half as common as the one before
// it, so that the rare ones get the longest codes, with now and then a copy
// from far back, whose distances are rare too.
std::string skewedBytes(size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string out;
  while (out.size() < size) {
    if (out.size() > 40000 && rng() % 32 == 0) {
      const size_t from = out.size() - 20000 - rng() % 12000;
      out += out.substr(from, 3 + rng() % 8);
    } else {
      out += static_cast<char>(std::countr_zero(rng() | (uint64_t{1} << 50)));
    }
  }
  out.resize(size);
  return out;
}

TEST(DeflateWalk, FindsTheLastBlockAndTheEndWhereADecoderDoes) {
  const std::string mixed = randomBytes(256 << 10, 3) + wordBytes(768 << 10, 4);
  const std::pair<const char*, std::string> inputs[] = {
      {"a few bytes (fixed codes)", "hello, hello, hello"},
      {"random (stored blocks)", randomBytes(300 << 10, 1)},
      {"text (own codes, many blocks)", wordBytes(1 << 20, 2)},
      {"zeros (long matches)", std::string(1 << 20, '\0')},
      {"random then text", mixed},
      {"skewed (codes and distances of up to 15 bits)", skewedBytes(300 << 10, 9)},
      {"empty", ""},
  };
  for (const auto& [name, input] : inputs) {
    for (int level : {1, 6, 12}) {
      SCOPED_TRACE(std::string(name) + ", level " + std::to_string(level));
      const std::string stream = deflated(input, level);
      const DeflateBlocks expected = decodedBlocks(stream);
      ASSERT_GT(expected.endBit, 0u);
      Result<DeflateBlocks> walked = walkDeflate(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
      ASSERT_TRUE(walked.ok()) << walked.error().message();
      EXPECT_EQ(walked->lastHeaderBit, expected.lastHeaderBit);
      EXPECT_EQ(walked->endBit, expected.endBit);
    }
  }
}

TEST(DeflateWalk, RefusesWhatIsNoWholeDeflateStream) {
  const std::string stream = deflated(wordBytes(200 << 10, 5), 6);
  const std::pair<const char*, std::string> cases[] = {
      {"cut short", stream.substr(0, stream.size() / 2)},
      {"a block of the reserved kind", std::string("\x07", 1)},
      {"a stored block whose length is not its complement", std::string("\x01\x05\x00\x00\x00", 5)},
      {"a stored block longer than the stream", std::string("\x01\x05\x00\xFA\xFF", 5)},
      {"nothing", ""},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Result<DeflateBlocks> walked = walkDeflate(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    ASSERT_FALSE(walked.ok());
    EXPECT_EQ(walked.error().message(), "deflate failed");
  }
}

}  // namespace
}  // namespace qh::packer::zip
