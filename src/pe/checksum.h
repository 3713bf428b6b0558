#pragma once
// The PE image checksum: a 16-bit one's-complement-style sum of the file
// (skipping the checksum field itself) plus the file length.

#include <cstdint>
#include <string_view>

namespace qh::pe {

uint32_t imageChecksum(std::string_view file, size_t checksumOffset);

}  // namespace qh::pe
