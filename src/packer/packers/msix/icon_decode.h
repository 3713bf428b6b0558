#pragma once
// The application icon as an image for the MSIX logos: an ICO file (BMP or PNG
// images) or a PNG file.

#include <string_view>

#include "base/error.h"
#include "packer/packers/msix/image.h"

namespace qh::packer::msix {

// The largest, deepest image of an ICO file, or the image of a PNG file.
Result<RgbaImage> decodeIcon(std::string_view bytes);

}  // namespace qh::packer::msix
