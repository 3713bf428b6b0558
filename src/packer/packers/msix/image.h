#pragma once
// The pixels the MSIX logos are made of: straight 8-bit RGBA.

#include <cstdint>
#include <vector>

namespace qh::packer::msix {

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

}  // namespace qh::packer::msix
