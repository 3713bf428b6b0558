#pragma once
// The files the update package packs, numbered as PackOptions::ReadObserver
// numbers them: the extra files first, in list order, then the application
// files. Nothing is copied per file: a file's path and key are made from
// the options when asked for, so the list costs nothing while the files are
// read.

#include <cstddef>
#include <string>
#include <string_view>

#include "packer/types.h"

namespace qh::packer::delta {

class SourceFiles {
 public:
  // options must outlive this list and stay unchanged.
  explicit SourceFiles(const PackOptions& options) : options_(options) {}

  size_t size() const { return options_.ExtraFiles.size() + options_.Files.size(); }
  // Where the file is read from.
  std::string path(size_t file) const;
  // Its key in the manifest: "package/<name>" for an application file.
  std::string key(size_t file) const;
  // Its name in messages: the extra file's place in the package, or the
  // application file's name below the application folder.
  std::string_view name(size_t file) const;

 private:
  const PackOptions& options_;
};

}  // namespace qh::packer::delta
