#pragma once
// Images for the MSIX logos: decoding an icon (ICO with BMP or PNG images,
// or a PNG file), scaling, and PNG files written with libpng.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::packer::msix {

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// The largest, deepest image of an ICO file, or the image of a PNG file.
Result<RgbaImage> decodeIcon(std::string_view bytes);

Result<RgbaImage> decodePNG(std::string_view bytes);
Result<std::string> encodePNG(const RgbaImage& image);

// Resampled to size × size with a filter as wide as the scale factor
// (bilinear when enlarging, area-weighted when shrinking), in premultiplied
// alpha so that transparent pixels leave no dark fringe.
RgbaImage scaleImage(const RgbaImage& image, int size);

}  // namespace qh::packer::msix
