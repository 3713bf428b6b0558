/*
 * Keeps an archive's entries as small records beside one string of joined names, and builds
 * archive names and source paths only on request. Each record stores just where its name ends, so
 * the start comes from the record before it and entries can only be added at the back.
 */
#include "packer/packers/zip/entry_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace qh::packer::zip {

EntryList::EntryList(std::string top, std::string folder, size_t skip, std::span<const ExtraFile> extras)
    : top_(std::move(top)), folder_(std::move(folder)), skip_(skip), extras_(extras) {}

void EntryList::reserve(size_t entries, size_t nameBytes) {
  entries_.reserve(entries);
  names_.reserve(nameBytes);
}

void EntryList::add(std::string_view name, mode_t mode, uint32_t listed, int64_t mtime, uint64_t size) {
  names_.append(name);
  entries_.push_back({names_.size(), mode, listed, mtime, size});
}

std::string_view EntryList::name(size_t i) const {
  // After adding "a" and "bin" the ends are 1 and 4, so entry 1 is the 3 bytes from offset 1.
  const uint64_t begin = i == 0 ? 0 : entries_[i - 1].nameEnd;
  return std::string_view(names_).substr(begin, entries_[i].nameEnd - begin);
}

std::string EntryList::archiveName(size_t i) const {
  const std::string_view own = name(i);
  std::string whole = top_;
  if (!own.empty()) whole.append("/").append(own);
  if (S_ISDIR(entries_[i].mode)) whole += '/';
  return whole;
}

std::string EntryList::pathOf(std::string_view name, uint32_t listed) const {
  if (listed < extras_.size()) return extras_[listed].Path;
  if (name.empty()) return folder_;
  std::string whole = folder_;
  if (!whole.ends_with('/')) whole += '/';
  // substr throws when its start lies past the end, so a name shorter than skip_ yields the folder
  // with a trailing slash.
  return whole.append(name.substr(std::min(skip_, name.size())));
}

size_t EntryList::countFiles() const {
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const ArchiveEntry& entry) { return S_ISREG(entry.mode); }));
}

}  // namespace qh::packer::zip
