#pragma once
// The entries of a folder in the order a zip archive lists them: the folder
// itself first, then each folder's entries in byte order of their names,
// depth first. Links are listed, never followed.

#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qh::packer::zip {

struct WalkEntry {
  static constexpr uint32_t kNotListed = std::numeric_limits<uint32_t>::max();

  std::string path;  // on disk
  std::string name;  // relative to the folder's parent, '/'-separated
  mode_t mode = 0;
  // The file's number in the options it was listed from, extra files
  // first, then files; kNotListed for a folder and an entry walked.
  uint32_t listed = kNotListed;
  int64_t mtime = 0;
  uint64_t size = 0;
};

// The first failure to read an entry or a folder, or the context's error
// (checked before every entry), stops the walk.
Result<std::vector<WalkEntry>> walkFolder(const Context& ctx, const std::string& folder);

// How many of the entries are regular files.
size_t countFiles(const std::vector<WalkEntry>& entries);

}  // namespace qh::packer::zip
