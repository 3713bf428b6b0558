#pragma once
// A list of application file names that is either a view of a table that
// outlives it or a list of its own. The build hands each packer a view of
// its one table of names, which costs nothing per file; a list made in
// place owns its names, and an edit of a view first makes the names its own.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

namespace qh::packer {

class FileList {
 public:
  // Named as std::vector names them (these types, push_back and pop_back),
  // so that the standard algorithms and the code written for the vector
  // this list replaced use it as they are.
  using value_type = std::string;             // NOLINT(readability-identifier-naming)
  using const_iterator = const std::string*;  // NOLINT(readability-identifier-naming)
  using iterator = const_iterator;            // NOLINT(readability-identifier-naming)

  FileList() = default;
  FileList(std::vector<std::string> names);            // NOLINT(google-explicit-constructor)
  FileList(std::initializer_list<std::string> names);  // NOLINT(google-explicit-constructor)
  FileList(const FileList& other);
  FileList(FileList&& other) noexcept;
  FileList& operator=(const FileList& other);
  FileList& operator=(FileList&& other) noexcept;
  ~FileList() = default;

  // A view of names, which must stay where they are, unchanged, while this
  // list or a copy of it is used.
  static FileList viewOf(std::span<const std::string> names);

  const std::string* begin() const { return names_.data(); }
  const std::string* end() const { return names_.data() + names_.size(); }
  size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  const std::string& operator[](size_t i) const { return names_[i]; }
  operator std::span<const std::string>() const { return names_; }  // NOLINT(google-explicit-constructor)

  void push_back(std::string name);  // NOLINT(readability-identifier-naming)
  void insert(const std::string* at, std::initializer_list<std::string> names);
  void pop_back();  // NOLINT(readability-identifier-naming)
  void resize(size_t size);
  void clear();

 private:
  // The names as a list of this one's own, copied from the view first.
  std::vector<std::string>& own();

  std::vector<std::string> owned_;
  std::span<const std::string> names_;
  bool view_ = false;
};

}  // namespace qh::packer
