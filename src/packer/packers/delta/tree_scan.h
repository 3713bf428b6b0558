#pragma once
// The first pass over every packaged file, on several threads: it finds
// each file's chunks. A large file is scanned in pieces side by side, each
// piece as if a chunk started where it starts; the pieces are then joined
// where the chunks of the piece before meet a chunk start of the next, from
// which point both find the same chunks. The result is the same as one
// pass over the file.

#include <cstdint>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "deltapack/chunk_hash.h"
#include "packer/packers/delta/file_chunks.h"
#include "packer/packers/delta/file_scan.h"
#include "packer/source_identity.h"

namespace qh::packer::delta {

struct ScanPlan {
  // Files of more than two pieces are scanned in pieces of this size.
  uint64_t pieceSize = uint64_t{32} << 20;
  // How far a piece's scan runs on into the next piece, to meet its chunks.
  // Where they do not meet within it, the next piece is scanned again from
  // the last chunk found, on one thread.
  uint64_t overrun = uint64_t{4} << 20;
};

// The chunks of every entry, in entry order, taking the largest work first.
// After a failure only the entries before it in packing order are still
// scanned, so the error returned is the one a single pass would have met.
Result<std::vector<FileScan>> scanEntries(const Context& ctx, const std::vector<SourceEntry>& entries, int workers,
                                          const deltapack::ChunkIdHashFactory& idHash,
                                          const SourceIdentities* identities, const ScanPlan& plan = {});

}  // namespace qh::packer::delta
