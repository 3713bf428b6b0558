/*
 * Splits an icon file into directory entries with their image bytes, and writes those entries back
 * as a group resource. readICO loads the file for parseICO, whose vector is the input of
 * buildGroupIconResource. The position in that vector sets each image's resource number, so the
 * images themselves must be stored under the same consecutive numbers.
 */
#include "pe/ico.h"

#include "base/format.h"
#include "base/regular_file.h"
#include "pe/le.h"

namespace qh::pe {
namespace {

constexpr size_t kHeaderSize = 6;
constexpr size_t kEntrySize = 16;

}  // namespace

Result<std::vector<IcoImage>> parseICO(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) return newError("ICO file is too small");
  if (get16(bytes, 0) != 0) return newError("invalid ICO header: reserved must be 0");
  if (get16(bytes, 2) != 1) return newError("invalid ICO header: type must be 1");
  uint16_t count = get16(bytes, 4);
  if (count == 0) return newError("ICO contains no images");
  // Two images need 6 + 32 = 38 bytes at least. This covers the entry reads in the loop, which
  // make no check of their own.
  if (!inBounds(bytes.size(), kHeaderSize, uint64_t{kEntrySize} * count)) return newError("ICO entries are incomplete");
  std::vector<IcoImage> images;
  uint64_t claimed = 0;
  for (int i = 0; i < count; i++) {
    size_t at = kHeaderSize + kEntrySize * static_cast<size_t>(i);
    IcoDirEntry e;
    // The format writes 256 pixels as 0 in the size bytes. They are kept raw because the group
    // resource uses the same form.
    e.Width = static_cast<uint8_t>(bytes[at]);
    e.Height = static_cast<uint8_t>(bytes[at + 1]);
    e.ColorCount = static_cast<uint8_t>(bytes[at + 2]);
    e.Reserved = static_cast<uint8_t>(bytes[at + 3]);
    e.Planes = get16(bytes, at + 4);
    e.BitCount = get16(bytes, at + 6);
    e.BytesInRes = get32(bytes, at + 8);
    e.ImageOff = get32(bytes, at + 12);
    if (e.BytesInRes == 0) return errorf("ICO entry %d has zero size", i);
    // 64-bit: offset + size must not wrap past the end of the file.
    if (!inBounds(bytes.size(), e.ImageOff, e.BytesInRes)) return errorf("ICO entry %d offset is out of range", i);
    // Images share no bytes; entries that all point at one large image
    // would otherwise copy it once for each.
    claimed += e.BytesInRes;
    // In a file of 100 bytes, two entries of 60 bytes each fit alone, but the second raises the
    // sum to 120 and is refused.
    if (claimed > bytes.size()) return errorf("ICO entries claim more bytes than the file holds (entry %d)", i);
    images.push_back({e, std::string(bytes.substr(e.ImageOff, e.BytesInRes))});
  }
  return images;
}

Result<std::vector<IcoImage>> readICO(const std::string& path) {
  Result<std::string> bytes = readBoundedFile(path, kMaxIconFileBytes);
  if (!bytes.ok()) return bytes.error();
  return parseICO(*bytes);
}

std::string buildGroupIconResource(const std::vector<IcoImage>& images, uint16_t firstName) {
  std::string out;
  append16(out, 0);
  append16(out, 1);
  append16(out, static_cast<uint16_t>(images.size()));
  uint16_t name = firstName;
  for (const IcoImage& image : images) {
    out.push_back(static_cast<char>(image.entry.Width));
    out.push_back(static_cast<char>(image.entry.Height));
    out.push_back(static_cast<char>(image.entry.ColorCount));
    out.push_back(static_cast<char>(image.entry.Reserved));
    append16(out, image.entry.Planes);
    append16(out, image.entry.BitCount);
    // Taken from the data itself, so the listed size matches the bytes held even if
    // entry.BytesInRes differs.
    append32(out, static_cast<uint32_t>(image.data.size()));
    // A 16-bit number replaces the file's 32-bit image offset, making an entry 14 bytes instead of
    // 16. With firstName 1, three images become 1, 2 and 3.
    append16(out, name++);
  }
  return out;
}

}  // namespace qh::pe
