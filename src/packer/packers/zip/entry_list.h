#pragma once
// The entries of an archive in the order it holds them, listed before it is
// written: a few numbers each, their names one after another in one string,
// and the path each is read from made from its name when it is read.

#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packer/types.h"

namespace qh::packer::zip {

// One entry of the archive as the list holds it; its name is in the list.
struct ArchiveEntry {
  static constexpr uint32_t kNotListed = std::numeric_limits<uint32_t>::max();

  uint64_t nameEnd = 0;  // where its name ends among the list's names
  mode_t mode = 0;
  // The file's number in the options it was listed from, extra files
  // first, then files; kNotListed for a folder and an entry walked.
  uint32_t listed = kNotListed;
  int64_t mtime = 0;
  uint64_t size = 0;
};

class EntryList {
 public:
  // Names are relative to top, the archive's single top folder, which is
  // itself the entry of the empty name. An entry is read from the extra
  // file its listed number names, when below extras.size(), and otherwise
  // from folder + "/" + its name past its first skip bytes. extras must
  // outlive the list.
  explicit EntryList(std::string top, std::string folder, size_t skip = 0, std::span<const ExtraFile> extras = {});

  void reserve(size_t entries, size_t nameBytes);
  void add(std::string_view name, mode_t mode, uint32_t listed, int64_t mtime, uint64_t size);

  size_t size() const { return entries_.size(); }
  const ArchiveEntry& operator[](size_t i) const { return entries_[i]; }
  std::vector<ArchiveEntry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<ArchiveEntry>::const_iterator end() const { return entries_.end(); }

  std::string_view name(size_t i) const;
  // Its name in the archive: below the top folder, a folder's ending in "/".
  std::string archiveName(size_t i) const;
  // Where it is read from.
  std::string path(size_t i) const { return pathOf(name(i), entries_[i].listed); }
  // Where an entry of that name and number is read from.
  std::string pathOf(std::string_view name, uint32_t listed) const;
  // How many of the entries are regular files.
  size_t countFiles() const;

 private:
  std::string top_;
  std::string folder_;
  size_t skip_;
  std::span<const ExtraFile> extras_;
  std::string names_;
  std::vector<ArchiveEntry> entries_;
};

}  // namespace qh::packer::zip
