#pragma once
// The headers of a PE image (PE32 or PE32+): where the fields live in the
// file and what they say. Parsing checks every offset against the file size.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::pe {

// Data directory indexes used by the editor.
inline constexpr int kResourceDirectory = 2;
inline constexpr int kCertificateDirectory = 4;

struct Section {
  std::string name;  // up to 8 bytes, NULs removed
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t sizeOfRawData = 0;
  uint32_t pointerToRawData = 0;
  uint32_t characteristics = 0;
  size_t headerOffset = 0;  // where its 40-byte header sits in the file

  uint64_t rawEnd() const { return uint64_t{pointerToRawData} + sizeOfRawData; }
  // The extent the section occupies in memory.
  uint32_t virtualExtent() const { return virtualSize != 0 ? virtualSize : sizeOfRawData; }
  // Where the section's widest claim on memory ends: readers differ on
  // whether the virtual or the raw size counts, so the larger one does.
  uint64_t claimEnd() const { return uint64_t{virtualAddress} + std::max(virtualSize, sizeOfRawData); }
};

struct DataDirectory {
  uint32_t address = 0;  // an RVA, except for the certificate table (a file offset)
  uint32_t size = 0;
};

struct Image {
  bool pe32Plus = false;
  size_t coffOffset = 0;  // the COFF file header, after "PE\0\0"
  size_t optionalHeaderOffset = 0;
  size_t sectionTableOffset = 0;
  size_t dataDirectoryOffset = 0;
  uint32_t numberOfRvaAndSizes = 0;
  uint32_t fileAlignment = 0;
  uint32_t sectionAlignment = 0;
  uint32_t sizeOfHeaders = 0;
  uint32_t pointerToSymbolTable = 0;
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;

  size_t checksumOffset() const { return optionalHeaderOffset + 64; }
  size_t sizeOfImageOffset() const { return optionalHeaderOffset + 56; }
  size_t sizeOfInitializedDataOffset() const { return optionalHeaderOffset + 8; }
  size_t numberOfSectionsOffset() const { return coffOffset + 2; }
  size_t directoryOffset(int index) const { return dataDirectoryOffset + 8 * static_cast<size_t>(index); }

  DataDirectory directory(int index) const {
    return index < static_cast<int>(directories.size()) ? directories[index] : DataDirectory{};
  }
  // The section whose memory extent holds the RVA, or nullptr.
  const Section* sectionForRVA(uint32_t rva) const;
  // The file offset of [rva, rva + size) when the range lies in one section's
  // raw data; false otherwise.
  bool fileOffsetForRVA(uint32_t rva, uint32_t size, uint64_t* offset) const;
  // The end of the last section's raw data in the file.
  uint64_t rawDataEnd() const;
};

Result<Image> parseImage(std::string_view file);

}  // namespace qh::pe
