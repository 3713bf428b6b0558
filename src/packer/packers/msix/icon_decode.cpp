// ICO images: each is a PNG stream or a bottom-up DIB (BITMAPINFOHEADER,
// palette, colour rows, 1-bit AND mask) of twice the icon's height.
#include "packer/packers/msix/icon_decode.h"

#include "base/format.h"
#include "packer/packers/msix/png_codec.h"
#include "pe/ico.h"
#include "pe/le.h"

namespace qh::packer::msix {
namespace {

constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";

// substr stops at the end of the data, so input shorter than the signature compares unequal.
bool isPNG(std::string_view bytes) { return bytes.substr(0, kPNGSignature.size()) == kPNGSignature; }

int32_t get32s(std::string_view b, size_t at) { return static_cast<int32_t>(pe::get32(b, at)); }

uint8_t byteAt(std::string_view b, size_t at) { return static_cast<uint8_t>(b[at]); }

// Bytes in one row, padded to a multiple of four as DIB rows are. 17 pixels of 24 bits are 408
// bits, which round up to 13 words or 52 bytes.
size_t rowStride(int width, int bits) { return ((static_cast<size_t>(width) * bits + 31) / 32) * 4; }

// Checks the header, works out where palette, colour rows and mask begin, and only then reads
// pixels. For 32 × 32 at 4 bits with a 40-byte header, the 16 palette entries take 64 bytes, the
// colours start at 104 with 16 bytes a row, and the mask starts at 616.
Result<RgbaImage> decodeDIB(std::string_view dib) {
  if (dib.size() < 40) return newError("icon bitmap header is incomplete");
  uint32_t headerSize = pe::get32(dib, 0);
  int32_t width = get32s(dib, 4);
  int32_t doubleHeight = get32s(dib, 8);
  uint16_t bits = pe::get16(dib, 14);
  uint32_t compression = pe::get32(dib, 16);
  uint32_t colorsUsed = pe::get32(dib, 32);
  if (headerSize < 40 || headerSize > dib.size()) return newError("icon bitmap header is invalid");
  // These limits keep the offsets and the pixel buffer small: at most 1024 × 1024 pixels, or 4
  // MiB. A negative height, the mark of a top-down bitmap, is refused too.
  if (width <= 0 || width > 1024 || doubleHeight <= 0 || doubleHeight > 2048)
    return newError("icon bitmap size is invalid");
  if (compression != 0) return newError("compressed icon bitmaps are not supported");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return errorf("icon bitmaps of %d bits are not supported", bits);
  int height = doubleHeight / 2;
  // A stored height of 1 passes the check above but halves to 0.
  if (height == 0) return newError("icon bitmap size is invalid");
  size_t paletteCount = bits <= 8 ? (colorsUsed ? colorsUsed : (1u << bits)) : 0;
  if (paletteCount > 256) return newError("icon palette is invalid");
  size_t paletteAt = headerSize;
  size_t colorAt = paletteAt + paletteCount * 4;
  size_t colorStride = rowStride(width, bits);
  size_t maskAt = colorAt + colorStride * height;
  size_t maskStride = rowStride(width, 1);
  // A missing or cut-off mask is no error; the alpha found with the colours then stays.
  bool hasMask = pe::inBounds(dib.size(), maskAt, maskStride * height);
  // The palette lies before colorAt, so this check covers the palette bytes as well.
  if (!pe::inBounds(dib.size(), colorAt, colorStride * height)) return newError("icon bitmap data is incomplete");

  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  bool anyAlpha = false;
  for (int y = 0; y < height; y++) {
    // The last stored row is the top one, so y = 0 reads row height - 1.
    size_t row = colorAt + colorStride * static_cast<size_t>(height - 1 - y);
    for (int x = 0; x < width; x++) {
      uint8_t* px = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
      uint8_t b = 0, g = 0, r = 0, a = 255;
      if (bits >= 24) {
        size_t at = row + static_cast<size_t>(x) * (bits / 8);
        b = byteAt(dib, at), g = byteAt(dib, at + 1), r = byteAt(dib, at + 2);
        if (bits == 32) a = byteAt(dib, at + 3);
      } else {
        size_t bitPos = static_cast<size_t>(x) * bits;
        uint8_t packed = byteAt(dib, row + bitPos / 8);
        // The leftmost pixel sits in the highest bits. At 4 bits, pixel 2 starts at bit 8 and
        // takes byte 1 shifted by 4; pixel 3 starts at bit 12 and takes the same byte shifted by
        // 0.
        size_t index = (packed >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
        // The header may declare fewer colours than the bits can address, and such an index would
        // read past the palette.
        if (index >= paletteCount) return newError("icon palette index is out of range");
        size_t at = paletteAt + index * 4;
        b = byteAt(dib, at), g = byteAt(dib, at + 1), r = byteAt(dib, at + 2);
      }
      px[0] = r, px[1] = g, px[2] = b, px[3] = a;
      // Some 32-bit icons leave the alpha byte 0 throughout; one non-zero value is enough to use
      // the alpha as stored.
      anyAlpha = anyAlpha || (bits == 32 && a != 0);
    }
  }
  // Without alpha of its own the AND mask says which pixels are transparent.
  if (hasMask && !anyAlpha) {
    for (int y = 0; y < height; y++) {
      size_t row = maskAt + maskStride * static_cast<size_t>(height - 1 - y);
      for (int x = 0; x < width; x++) {
        bool transparent = (byteAt(dib, row + x / 8) >> (7 - x % 8)) & 1;
        image.pixels[(static_cast<size_t>(y) * width + x) * 4 + 3] = transparent ? 0 : 255;
      }
    }
  }
  return image;
}

// Width (0 means 256), then colour depth.
bool better(const pe::IcoImage& a, const pe::IcoImage& b) {
  int wa = a.entry.Width ? a.entry.Width : 256;
  int wb = b.entry.Width ? b.entry.Width : 256;
  if (wa != wb) return wa > wb;
  return a.entry.BitCount > b.entry.BitCount;
}

}  // namespace

Result<RgbaImage> decodeIcon(std::string_view bytes) {
  if (isPNG(bytes)) return decodePNG(bytes);
  Result<std::vector<pe::IcoImage>> images = pe::parseICO(bytes);
  if (!images.ok()) return images.error();
  // The search starts from the first image, so the list must not be empty. Since better() is
  // strict, the earlier of two equal images stays.
  const pe::IcoImage* best = &images->front();
  for (const pe::IcoImage& image : *images) {
    if (better(image, *best)) best = &image;
  }
  if (isPNG(best->data)) return decodePNG(best->data);
  return decodeDIB(best->data);
}

}  // namespace qh::packer::msix
