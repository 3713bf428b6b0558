#pragma once
// PNG files read and written with libpng.

#include <string>
#include <string_view>

#include "base/error.h"
#include "packer/packers/msix/image.h"

namespace qh::packer::msix {

Result<RgbaImage> decodePNG(std::string_view bytes);
Result<std::string> encodePNG(const RgbaImage& image);

}  // namespace qh::packer::msix
