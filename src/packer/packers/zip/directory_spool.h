#pragma once
// The central directory of an archive while its entries are written. The
// headers gather in a block of memory; with a file beside the archive to
// spool to, a full block is set down there and its memory taken for the
// next headers, so that the directory of any number of entries holds one
// block. The spool is removed as soon as it is made and lives only while
// it is open.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh::packer::zip {

class DirectorySpool {
 public:
  // beside: the archive's path, made only once a block is full; empty keeps
  // the whole directory in memory.
  explicit DirectorySpool(std::string beside = {});

  // The block the next header of that many bytes is appended to.
  Result<std::string*> room(size_t bytes);

  // Hands the whole directory to emit in order, a block at a time, and
  // lets its memory go.
  Error drain(const std::function<Error(std::string_view)>& emit);

  // The bytes of the directory held in memory.
  size_t held() const;

 private:
  Error setDown(const std::string& block);

  std::string beside_;
  // Blocks that are never moved; one at most when spooling.
  std::vector<std::string> blocks_;
  UniqueFd spool_;
  uint64_t spooled_ = 0;
};

}  // namespace qh::packer::zip
