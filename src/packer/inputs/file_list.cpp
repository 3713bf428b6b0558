/*
 * Keeps a list of names behind one span, names_, which covers either an outside table or the
 * list's own owned_. Reads go through the span alone. Each edit first calls own(), which copies a
 * viewed table, and then points names_ at owned_ again, because the vector may have moved its
 * storage or changed its size.
 */
#include "packer/inputs/file_list.h"

#include <utility>

namespace qh::packer {

FileList::FileList(std::vector<std::string> names) : owned_(std::move(names)), names_(owned_) {}

FileList::FileList(std::initializer_list<std::string> names) : FileList(std::vector<std::string>(names)) {}

FileList::FileList(const FileList& other) { *this = other; }

FileList::FileList(FileList&& other) noexcept { *this = std::move(other); }

FileList& FileList::operator=(const FileList& other) {
  if (this == &other) return *this;
  view_ = other.view_;
  owned_ = other.owned_;
  // A copy of an owning list must span its own vector; other.names_ would still point into the
  // other list.
  names_ = view_ ? other.names_ : std::span<const std::string>(owned_);
  return *this;
}

FileList& FileList::operator=(FileList&& other) noexcept {
  if (this == &other) return *this;
  view_ = other.view_;
  owned_ = std::move(other.owned_);
  names_ = view_ ? other.names_ : std::span<const std::string>(owned_);
  other.clear();
  return *this;
}

FileList FileList::viewOf(std::span<const std::string> names) {
  FileList list;
  list.names_ = names;
  list.view_ = true;
  return list;
}

std::vector<std::string>& FileList::own() {
  if (view_) {
    owned_.assign(names_.begin(), names_.end());
    view_ = false;
  }
  return owned_;
}

void FileList::push_back(std::string name) {
  own().push_back(std::move(name));
  names_ = owned_;
}

void FileList::insert(const std::string* at, std::initializer_list<std::string> names) {
  // Taken before own(), which may switch storage and leave at pointing into the old table.
  const auto index = static_cast<std::ptrdiff_t>(at - begin());
  own().insert(owned_.begin() + index, names);
  names_ = owned_;
}

void FileList::pop_back() {
  own().pop_back();
  names_ = owned_;
}

void FileList::resize(size_t size) {
  own().resize(size);
  names_ = owned_;
}

void FileList::clear() {
  owned_.clear();
  view_ = false;
  names_ = owned_;
}

}  // namespace qh::packer
