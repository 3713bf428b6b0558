#pragma once
// Which of a reader's files feeds which of the archive's sources (its
// regular files, in entry order): by the reader's numbering, the source
// each file may feed, or kNoSource.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "packer/packers/zip/entry_list.h"
#include "packer/types.h"

namespace qh::packer::zip {

using FeedMatch = std::vector<uint32_t>;
inline constexpr uint32_t kNoSource = std::numeric_limits<uint32_t>::max();

// The update package's files (update) against the entries listed from
// setup, by position: both list the application files in one order, the
// update package with the files below a followed folder link in the link's
// place, and the update package's extra files are among the setup's, in
// their order. Names are compared; no path is made.
FeedMatch matchUpdateFiles(const EntryList& entries, const PackOptions& setup, const PackOptions& update);

}  // namespace qh::packer::zip
