/*
 * Turns the bytes of a PE file into an Image and refuses headers that do not fit together.
 * parseImage goes from the DOS header to the PE header, the optional header with its data
 * directories and the section table, checking ranges before it reads them. checkAlignments and
 * checkLayout then test the values against each other, and the lookups on Image build on that. An
 * Image holds copied values and offsets, not a view of the file, so it goes stale when the headers
 * are edited.
 */
#include "pe/image.h"

#include <algorithm>

#include "base/format.h"
#include "pe/le.h"

namespace qh::pe {
namespace {

constexpr uint16_t kMagicPE32 = 0x10B;
constexpr uint16_t kMagicPE32Plus = 0x20B;
constexpr size_t kSectionHeaderSize = 40;
// The range the PE format allows for FileAlignment.
constexpr uint32_t kMinFileAlignment = 512;
constexpr uint32_t kMaxFileAlignment = 64 * 1024;

Error malformed(std::string_view what) {
  return errorf("the executable is not a valid PE image: %s", std::string(what));
}

// n & (n - 1) clears the lowest set bit: 512 leaves 0, while 768 leaves 512. Zero would pass that
// test, so it is excluded first.
bool isPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Must pass before checkLayout runs, which takes remainders by fileAlignment and would divide by
// zero.
Error checkAlignments(const Image& img) {
  if (!isPowerOfTwo(img.fileAlignment) || img.fileAlignment < kMinFileAlignment ||
      img.fileAlignment > kMaxFileAlignment) {
    return malformed(format("FileAlignment 0x%x is not a power of two from 512 to 64 KiB", img.fileAlignment));
  }
  if (!isPowerOfTwo(img.sectionAlignment) || img.sectionAlignment < img.fileAlignment) {
    return malformed(
        format("SectionAlignment 0x%x is not a power of two of at least FileAlignment", img.sectionAlignment));
  }
  return {};
}

// Everything the editor reads or moves must lie where the format puts it:
// the headers inside the file and before every section's raw data, the
// sections one after the other in memory.
Error checkLayout(const Image& img, std::string_view file) {
  // Each header takes 40 bytes, so three sections end 120 bytes after the table starts.
  uint64_t tableEnd = img.sectionTableOffset + kSectionHeaderSize * img.sections.size();
  if (img.sizeOfHeaders > file.size()) {
    return malformed(format("SizeOfHeaders 0x%x lies past the end of the file", img.sizeOfHeaders));
  }
  if (img.sizeOfHeaders < tableEnd) {
    return malformed(format("SizeOfHeaders 0x%x does not cover the section table", img.sizeOfHeaders));
  }
  if (img.sizeOfHeaders % img.fileAlignment != 0) {
    return malformed(format("SizeOfHeaders 0x%x is not a multiple of FileAlignment", img.sizeOfHeaders));
  }
  uint64_t memoryEnd = 0;  // of the sections before
  // Gaps between sections are allowed, but the order must be ascending. After a section at 0x1000
  // with extent 0x1800, memoryEnd is 0x2800: the next may start at 0x3000 but not at 0x2000.
  for (const Section& s : img.sections) {
    if (s.virtualAddress < img.sizeOfHeaders) {
      return malformed(format("section %q starts inside the headers in memory", s.name));
    }
    if (s.virtualAddress < memoryEnd) {
      return malformed(format("section %q overlaps the one before it in memory", s.name));
    }
    // Added in 64 bits, so an end past 4 GiB shows up in the test below instead of wrapping to a
    // small number.
    memoryEnd = uint64_t{s.virtualAddress} + s.virtualExtent();
    if (memoryEnd > UINT32_MAX) {
      return malformed(format("section %q extends past the 4 GiB address space", s.name));
    }
    // A section without raw data, such as one for zeroed variables, has no file range to check;
    // its memory range was checked above.
    if (s.sizeOfRawData == 0) continue;
    if (!inBounds(file.size(), s.pointerToRawData, s.sizeOfRawData)) {
      return malformed(format("section %q lies outside the file", s.name));
    }
    if (s.pointerToRawData < img.sizeOfHeaders) {
      return malformed(format("section %q has raw data inside the headers", s.name));
    }
    if (s.pointerToRawData % img.fileAlignment != 0) {
      return malformed(format("section %q raw data does not start at a multiple of FileAlignment", s.name));
    }
  }
  DataDirectory cert = img.directory(kCertificateDirectory);
  // This directory's address is a file offset, so it is compared with the file size directly. An
  // absent entry reads as zeros and passes.
  if ((cert.address != 0 || cert.size != 0) && !inBounds(file.size(), cert.address, cert.size)) {
    return malformed("the certificate table lies outside the file");
  }
  return {};
}

}  // namespace

const Section* Image::sectionForRVA(uint32_t rva) const {
  for (const Section& s : sections) {
    // The end is exclusive: a section at 0x1000 with extent 0x200 holds 0x11FF but not 0x1200.
    // checkLayout rules out overlaps, so the first match is the only one.
    if (rva >= s.virtualAddress && uint64_t{rva} < uint64_t{s.virtualAddress} + s.virtualExtent()) return &s;
  }
  return nullptr;
}

bool Image::fileOffsetForRVA(uint32_t rva, uint32_t size, uint64_t* offset) const {
  const Section* s = sectionForRVA(rva);
  if (!s) return false;
  uint64_t inSection = rva - s->virtualAddress;
  // A section can be larger in memory than in the file. With a virtual size of 0x3000 and 0x1000
  // raw bytes, position 0x1800 has no file offset, and *offset is left unchanged.
  if (!inBounds(s->sizeOfRawData, inSection, size)) return false;
  *offset = s->pointerToRawData + inSection;
  return true;
}

uint64_t Image::rawDataEnd() const {
  // Starting from the headers gives a result even when no section has raw data. The maximum is
  // needed because sections may lie in the file in another order than in the table.
  uint64_t end = sizeOfHeaders;
  for (const Section& s : sections) {
    if (s.sizeOfRawData != 0) end = std::max(end, s.rawEnd());
  }
  return end;
}

Result<Image> parseImage(std::string_view file) {
  // 64 bytes cover the DOS header, whose last field, at 60, is the offset of the PE signature.
  if (file.size() < 64 || file.substr(0, 2) != "MZ") return malformed("missing DOS header");
  Image img;
  uint32_t peOffset = get32(file, 60);
  // The range is the 4-byte signature plus the 20-byte COFF header. The literal needs its explicit
  // length, or the view would end at the first NUL.
  if (!inBounds(file.size(), peOffset, 4 + 20) || file.substr(peOffset, 4) != std::string_view("PE\0\0", 4)) {
    return malformed("missing PE signature");
  }
  img.coffOffset = peOffset + 4;
  uint16_t numberOfSections = get16(file, img.coffOffset + 2);
  img.pointerToSymbolTable = get32(file, img.coffOffset + 8);
  uint16_t sizeOfOptionalHeader = get16(file, img.coffOffset + 16);
  img.optionalHeaderOffset = img.coffOffset + 20;
  if (!inBounds(file.size(), img.optionalHeaderOffset, sizeOfOptionalHeader) || sizeOfOptionalHeader < 2) {
    return malformed("truncated optional header");
  }
  uint16_t magic = get16(file, img.optionalHeaderOffset);
  if (magic != kMagicPE32 && magic != kMagicPE32Plus) return malformed("unknown optional header magic");
  img.pe32Plus = magic == kMagicPE32Plus;
  // Wider fields put the PE32+ directories 16 bytes later. The fields read at 32, 36 and 60 have
  // the same place in both forms.
  size_t directoriesAt = img.pe32Plus ? 112 : 96;
  if (sizeOfOptionalHeader < directoriesAt) return malformed("truncated optional header");
  std::string_view opt = file.substr(img.optionalHeaderOffset, sizeOfOptionalHeader);
  img.sectionAlignment = get32(opt, 32);
  img.fileAlignment = get32(opt, 36);
  img.sizeOfHeaders = get32(opt, 60);
  img.numberOfRvaAndSizes = get32(opt, directoriesAt - 4);
  img.dataDirectoryOffset = img.optionalHeaderOffset + directoriesAt;
  // The declared count is cut to what the header has room for: a 240-byte PE32+ header holds (240
  // - 112) / 8 = 16 entries, even if it declares 1000.
  uint64_t directoryCount = std::min<uint64_t>(img.numberOfRvaAndSizes, (sizeOfOptionalHeader - directoriesAt) / 8);
  for (uint64_t i = 0; i < directoryCount; i++) {
    size_t at = directoriesAt + 8 * i;
    img.directories.push_back({get32(opt, at), get32(opt, at + 4)});
  }
  if (Error err = checkAlignments(img)) return err;

  // The table follows the declared header size, not the last directory that was read.
  img.sectionTableOffset = img.optionalHeaderOffset + sizeOfOptionalHeader;
  if (!inBounds(file.size(), img.sectionTableOffset, uint64_t{numberOfSections} * kSectionHeaderSize)) {
    return malformed("truncated section table");
  }
  for (uint16_t i = 0; i < numberOfSections; i++) {
    size_t at = img.sectionTableOffset + kSectionHeaderSize * i;
    Section s;
    std::string_view rawName = file.substr(at, 8);
    // A name of eight full bytes has no NUL; find then returns npos and the minimum falls back to
    // 8.
    s.name = std::string(rawName.substr(0, std::min(rawName.find('\0'), rawName.size())));
    s.virtualSize = get32(file, at + 8);
    s.virtualAddress = get32(file, at + 12);
    s.sizeOfRawData = get32(file, at + 16);
    s.pointerToRawData = get32(file, at + 20);
    s.characteristics = get32(file, at + 36);
    s.headerOffset = at;
    img.sections.push_back(std::move(s));
  }
  if (Error err = checkLayout(img, file)) return err;
  return img;
}

}  // namespace qh::pe
