/*
 * Indexes chunks by id, each with the place it was first recorded at, and reads their bytes back
 * on demand. add fills the map that the other methods look up, so a chunk must be added before it
 * is read. Each read opens the source file again and leaves the bytes in the caller's scratch
 * buffer.
 */
#include "packer/packers/delta/file_chunks.h"

#include "base/format.h"
#include "packer/packers/delta/file_scan.h"

namespace qh::packer::delta {

Error FileChunks::add(size_t entry, const deltapack::ScannedChunk& chunk) {
  // The first place wins: a chunk of entry 0 met again in entry 3 is still read from entry 0.
  auto [it, inserted] = places_.try_emplace(chunk.Hash, Place{entry, chunk.Offset, chunk.Length, chunk.Strong});
  if (inserted) return Error();
  const Place& known = it->second;
  if (known.length != chunk.Length || !(known.strong == chunk.Strong)) {
    return errorf("chunk id collision: %016x", chunk.Hash);
  }
  return Error();
}

bool FileChunks::readsAllOf(size_t entry, const std::vector<deltapack::ScannedChunk>& chunks) const {
  for (const deltapack::ScannedChunk& chunk : chunks) {
    const Place& place = places_.at(chunk.Hash);
    // A chunk repeated within the entry also gives false, as its second offset differs from the
    // recorded one.
    if (place.entry != entry || place.offset != chunk.Offset) return false;
  }
  return true;
}

std::vector<uint64_t> FileChunks::ids() const {
  std::vector<uint64_t> ids;
  ids.reserve(places_.size());
  for (const auto& entry : places_) ids.push_back(entry.first);
  return ids;
}

uint64_t FileChunks::length(uint64_t id) const {
  auto it = places_.find(id);
  return it == places_.end() ? 0 : it->second.length;
}

Result<std::string_view> FileChunks::read(uint64_t id, util::PageBuffer& scratch) const {
  const Place& place = places_.at(id);
  const SourceEntry& entry = entries_[place.entry];
  if (!scratch.reserve(place.length)) return errorf("failed to read file %s: out of memory", entry.name);
  struct stat st {};
  Result<UniqueFd> fd = openSourceFile(entry.path, st);
  // A failed open must set err here, because the next line uses fd.
  Error err = !fd ? fd.error() : identities_ ? identities_->checkOpenedStat(entry.path, st) : Error();
  if (!err) err = readAt(fd->get(), entry.path, place.offset, place.length, scratch.data());
  if (!err && !(deltapack::strongHash(scratch.data(), place.length) == place.strong)) {
    err = fileChangedError(entry.path);
  }
  if (err) return errorf("failed to read file %s: %w", entry.name, err);
  return std::string_view(scratch.data(), place.length);
}

}  // namespace qh::packer::delta
