#pragma once
// The distinct chunks of the packaged files, kept as places in their source
// files rather than as bytes: the compressors read each one back with pread,
// so memory does not grow with the size of the application.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "deltapack/chunk_file.h"
#include "deltapack/chunk_scanner.h"
#include "packer/source_identity.h"

namespace qh::packer::delta {

// One packaged file: where it is read from, its key in the manifest and its
// name in messages.
struct SourceEntry {
  std::string path;
  std::string key;
  std::string name;
};

class FileChunks : public deltapack::ChunkSource {
 public:
  // With identities, each file is checked against its record when a chunk
  // is read from it.
  explicit FileChunks(const std::vector<SourceEntry>& entries, const SourceIdentities* identities = nullptr)
      : entries_(entries), identities_(identities) {}

  // Records the chunk of entries[entry] unless its id is known already. A
  // known id with another length or strong hash is a collision.
  Error add(size_t entry, const deltapack::ScannedChunk& chunk);
  // Every one of chunks (those of entries[entry]) is read from that entry,
  // at its own place: the reads check all its bytes.
  bool readsAllOf(size_t entry, const std::vector<deltapack::ScannedChunk>& chunks) const;

  std::vector<uint64_t> ids() const override;
  uint64_t length(uint64_t id) const override;
  // Reads the chunk from its file and checks that it still has the bytes
  // that were scanned.
  Result<std::string_view> read(uint64_t id, util::PageBuffer& scratch) const override;

 private:
  struct Place {
    size_t entry;
    uint64_t offset;
    uint64_t length;
    deltapack::StrongHash strong;
  };
  const std::vector<SourceEntry>& entries_;
  const SourceIdentities* identities_;
  std::unordered_map<uint64_t, Place> places_;
};

}  // namespace qh::packer::delta
