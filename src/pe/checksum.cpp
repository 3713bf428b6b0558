/*
 * Sums the file as little-endian 16-bit words, reading the four checksum bytes as zero so that a
 * value already stored there does not change the result.
 */
#include "pe/checksum.h"

namespace qh::pe {

uint32_t imageChecksum(std::string_view file, size_t checksumOffset) {
  auto byteAt = [&](size_t j) -> uint32_t {
    // The range test also gives an odd-length file a zero byte to complete its last word.
    if (j >= file.size() || (j >= checksumOffset && j < checksumOffset + 4)) return 0;
    return static_cast<uint8_t>(file[j]);
  };
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    sum += byteAt(i) | byteAt(i + 1) << 8;
    // Adds the carry back in: 0x10001 becomes 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + file.size());
}

}  // namespace qh::pe
