#include "packer/packers/zip/shrink_check.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace qh::packer::zip {
namespace {

// Enough bytes to tell text and code, whose byte values are far from even,
// from compressed or encrypted bytes.
constexpr size_t kWindowSize = 4 << 10;
// Bytes spread evenly over the 256 values give a chi-squared statistic
// near 255 (a standard deviation of about 23); text gives thousands.
constexpr uint64_t kEvenChiSquared = 512;

// Whether the bytes' values are about as even as random bytes': their
// chi-squared statistic against the even spread, in whole numbers.
bool evenlySpread(const unsigned char* bytes, size_t length) {
  std::array<uint32_t, 256> counts{};
  for (size_t i = 0; i < length; ++i) ++counts[bytes[i]];
  uint64_t squares = 0;
  for (const uint32_t count : counts) squares += uint64_t{count} * count;
  // chi-squared = 256 * squares / length - length
  return 256 * squares < (length + kEvenChiSquared) * length;
}

// Whether every window of the probe is evenly spread. Text ends the look
// at its first window; and the fast compressor, which strides over bytes
// after long runs without a repeat, is only tried on probes with no text
// in them that it could stride over.
bool evenThroughout(const char* probe, size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(probe);
  for (size_t at = 0; at < length; at += kWindowSize) {
    if (!evenlySpread(bytes + at, std::min(kWindowSize, length - at))) return false;
  }
  return true;
}

}  // namespace

Result<ShrinkCheck> ShrinkCheck::create() {
  Result<deltapack::Encoder> encoder = deltapack::Encoder::create(true);
  if (!encoder) return encoder.error();
  return ShrinkCheck(std::move(*encoder));
}

// A probe the fast compressor cannot shrink by a 64th: deflate, which finds
// no more repeats in such bytes, would gain less than the stored blocks'
// headers cost, or a hair more.
Result<bool> ShrinkCheck::probeWouldNotShrink(const char* probe, size_t length) {
  if (!evenThroughout(probe, length)) return false;
  trial_.resize(deltapack::Encoder::bound(length));
  Result<size_t> tried = encoder_.compressTo(std::string_view(probe, length), trial_.data(), trial_.size());
  if (!tried) return tried.error();
  return *tried + length / 64 >= length;
}

Result<bool> ShrinkCheck::wouldNotShrink(const char* input, size_t length) {
  if (length == 0) return false;
  for (size_t offset = 0; offset < length; offset += kProbeSize) {
    Result<bool> stored = probeWouldNotShrink(input + offset, std::min(kProbeSize, length - offset));
    if (!stored || !*stored) return stored;
  }
  return true;
}

}  // namespace qh::packer::zip
