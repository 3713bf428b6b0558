/*
 * Converts between PNG bytes and 8-bit RGBA pixels through libpng's simplified API, where one
 * png_image struct carries both the state and the message of a failure.
 */
#include "packer/packers/msix/png_codec.h"

#include <png.h>

#include <cstring>

#include "base/format.h"

namespace qh::packer::msix {

Result<RgbaImage> decodePNG(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    return errorf("decode png: %s", image.message);
  }
  // Asking for RGBA makes libpng convert palette, gray or 16-bit input to four bytes per pixel.
  image.format = PNG_FORMAT_RGBA;
  // The limit caps the pixel buffer at 16384 × 16384 × 4 bytes, which is 1 GiB. This exit has to
  // free the read state itself; png_image_finish_read does so on its own, even when it fails.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return newError("decode png: unsupported image size");
  }
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    return errorf("decode png: %s", image.message);
  }
  return out;
}

Result<std::string> encodePNG(const RgbaImage& in) {
  if (in.width <= 0 || in.height <= 0 || in.pixels.size() != static_cast<size_t>(in.width) * in.height * 4) {
    return newError("encode png: invalid image");
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(in.width);
  image.height = static_cast<png_uint_32>(in.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // A null buffer makes this call only compute the size; the second call writes the bytes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, in.pixels.data(), 0, nullptr)) {
    return errorf("encode png: %s", image.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, in.pixels.data(), 0, nullptr)) {
    return errorf("encode png: %s", image.message);
  }
  out.resize(size);
  return out;
}

}  // namespace qh::packer::msix
