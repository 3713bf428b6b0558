/*
 * Cuts the bytes behind the sections out of the old file, keeping the symbol table's position
 * relative to them, so that once the new sections are laid out the same bytes can be appended and
 * the header pointed at the table's new place.
 */
#include "pe/trailing_data.h"

#include "pe/le.h"

namespace qh::pe {
namespace {

// COFF file header fields, from the header's start.
constexpr size_t kPointerToSymbolTableField = 8;
constexpr size_t kNumberOfSymbolsField = 12;

}  // namespace

Result<TrailingData> takeTrailingData(std::string_view file, const Image& image) {
  uint64_t end = image.rawDataEnd();
  uint64_t certStart = file.size(), certEnd = file.size();
  DataDirectory cert = image.directory(kCertificateDirectory);
  if (cert.address != 0 && cert.size != 0) {
    if (cert.address < end) return newError("the certificate table of the executable overlaps its sections");
    certStart = cert.address;
    certEnd = uint64_t{cert.address} + cert.size;  // inside the file, as parsing checked
  }
  TrailingData trailing;
  trailing.bytes.append(file.substr(end, certStart - end));
  trailing.bytes.append(file.substr(certEnd));
  uint64_t symbols = image.pointerToSymbolTable;
  if (symbols >= end && symbols < certStart) trailing.symbolTable = symbols - end;
  // Behind the certificate table the offset also loses that table's length: with sections ending
  // at 1000, certificates from 1200 to 1300 and symbols at 1400, it is 1400 - 1000 - 100 = 300.
  if (symbols >= certEnd && symbols < file.size()) trailing.symbolTable = symbols - end - (certEnd - certStart);
  return trailing;
}

Error appendTrailingData(std::string& out, const Image& image, const TrailingData& trailing) {
  size_t pointerField = image.coffOffset + kPointerToSymbolTableField;
  if (trailing.symbolTable) {
    // Has to be computed before the append, while out still ends where the trailing bytes will
    // start.
    uint64_t moved = out.size() + *trailing.symbolTable;
    if (moved > UINT32_MAX) return newError("the symbol table of the executable would lie past 4 GiB");
    put32(out, pointerField, static_cast<uint32_t>(moved));
  } else if (get32(out, pointerField) != 0) {
    put32(out, pointerField, 0);
    put32(out, image.coffOffset + kNumberOfSymbolsField, 0);
  }
  out.append(trailing.bytes);
  return {};
}

}  // namespace qh::pe
