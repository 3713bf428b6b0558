#pragma once
// A file read in order on a thread of its own: the blocks are handed to the
// caller through a ring of a few blocks, so the reads run beside whatever
// the caller does with the bytes, and memory stays at the ring's size. The
// caller may hold several blocks at once and gives them back oldest first.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "util/page_buffer.h"

namespace qh::packer::delta {

class BlockReader {
 public:
  // Starts reading fd from its start in blocks of blockSize, reading ahead
  // while fewer than ring blocks are read and not given back; path names
  // the file in errors.
  BlockReader(const Context& ctx, int fd, const std::string& path, size_t blockSize, size_t ring);
  // Stops the reading, if it still runs, and waits for it.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block, valid until it is given back; empty at the end of the
  // file. A block is short only at the end. Read failures are the file
  // system's own errors; cancellation returns the context's own error. The
  // caller holds fewer than ring blocks when it asks for the next.
  Result<std::string_view> next();
  // Gives back the oldest block handed out.
  void giveBack();

 private:
  void readAll();
  bool waitForRoom();

  const Context& ctx_;
  const int fd_;
  const std::string& path_;
  const size_t blockSize_;
  std::vector<util::PageBuffer> ring_;
  std::vector<size_t> filled_;  // the bytes of each slot

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t produced_ = 0;   // blocks read
  uint64_t handedOut_ = 0;  // blocks handed out
  uint64_t givenBack_ = 0;  // blocks handed out and given back
  bool atEnd_ = false;
  bool stop_ = false;
  Error failure_;
  std::thread thread_;
};

}  // namespace qh::packer::delta
