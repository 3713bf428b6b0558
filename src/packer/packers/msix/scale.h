#pragma once
// An image resampled to a square logo size.

#include "packer/packers/msix/image.h"

namespace qh::packer::msix {

// Resampled to size × size with a filter as wide as the scale factor
// (bilinear when enlarging, area-weighted when shrinking), in premultiplied
// alpha so that transparent pixels leave no dark fringe.
RgbaImage scaleImage(const RgbaImage& image, int size);

}  // namespace qh::packer::msix
