#pragma once
// The last few folders a reader opened files in, kept open so that the
// files of one folder, which come one after another in walk order, are
// opened relative to their folder (openat) instead of by their whole path.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace qh::packer::zip {

class FolderCache {
 public:
  // Opens the file at path for reading: never through a link in its last
  // component, and without waiting on a named pipe put in its place. -1
  // with errno set on failure.
  int openFile(const std::string& path);

 private:
  struct Folder {
    std::string path;
    UniqueFd fd;
  };

  // The open folder; -1 with errno set when it cannot be opened.
  int folder(std::string_view path);

  std::vector<Folder> folders_;  // the most recently used last
};

}  // namespace qh::packer::zip
