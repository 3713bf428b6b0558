#pragma once
// Writes a file from its start on, in order, past the page cache where it
// can: whole blocks from block-aligned memory go straight to the disk, the
// rest through the cache. A file written once and not read back soon gains
// nothing from the cache, and filling it costs: on a virtual machine a page
// cache page never touched before can cost more than the disk's write of
// it. Where the file system refuses direct writes, all go through the
// cache.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::util {

class DirectAppend {
 public:
  // The bytes of memory and file a direct write must start on and span.
  static constexpr size_t kBlock = 4096;

  // fd: open for writing, at its start, empty; path names it in errors.
  DirectAppend(int fd, std::string path);

  // Writes all of bytes after those written before.
  Error write(std::string_view bytes);

 private:
  Error writeDirect(std::string_view& bytes);
  Error writeCached(std::string_view bytes);
  void leaveDirect();

  int fd_;
  std::string path_;
  bool direct_ = false;
  uint64_t offset_ = 0;
};

}  // namespace qh::util
