#pragma once
// Reading ICO files into their images, and the group-icon resource that
// lists those images for an executable.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::pe {

struct IcoDirEntry {
  uint8_t Width = 0;
  uint8_t Height = 0;
  uint8_t ColorCount = 0;
  uint8_t Reserved = 0;
  uint16_t Planes = 0;
  uint16_t BitCount = 0;
  uint32_t BytesInRes = 0;
  uint32_t ImageOff = 0;
};

struct IcoImage {
  IcoDirEntry entry;
  std::string data;
};

// The most an icon file may hold; a larger one is refused unread.
inline constexpr int64_t kMaxIconFileBytes = 8 << 20;

// The images of an ICO file's bytes, in directory order. Entries that claim
// more bytes together than the file holds are refused.
Result<std::vector<IcoImage>> parseICO(std::string_view bytes);
// The same for a regular file on disk of at most kMaxIconFileBytes; a read
// failure is returned unchanged.
Result<std::vector<IcoImage>> readICO(const std::string& path);

// The group-icon resource naming the images firstName, firstName + 1, ...
std::string buildGroupIconResource(const std::vector<IcoImage>& images, uint16_t firstName);

}  // namespace qh::pe
