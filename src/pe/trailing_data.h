#pragma once
// What a PE file holds after the raw data of its last section: a COFF symbol
// table with its string table, an installer's payload, a certificate table.
// A resource edit moves the end of the sections, so what is kept moves with
// it; the certificate table signs the old bytes and is left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pe/image.h"

namespace qh::pe {

struct TrailingData {
  std::string bytes;  // in file order, without the certificate table
  // Where the COFF symbol table starts within bytes, when it lies there.
  std::optional<uint64_t> symbolTable;
};

// The data after the last section, the certificate table taken out.
Result<TrailingData> takeTrailingData(std::string_view file, const Image& image);

// Appends the data to out, the rebuilt image whose sections end at its
// current size, and points the COFF header at the moved symbol table. A
// symbol table that did not lie in the trailing data is dropped from the
// header: nothing of it was carried over.
Error appendTrailingData(std::string& out, const Image& image, const TrailingData& trailing);

}  // namespace qh::pe
