#pragma once
// A file read in order on a thread of its own: the blocks are handed to
// each of a few readers of them through a ring of a few blocks, so the reads
// run beside whatever the readers do with the bytes, and memory stays at
// the ring's size. Every reader sees every block, in file order; a reader
// may hold several blocks at once and gives them back oldest first, and a
// slot of the ring is read into again once every reader has given it back.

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
  // Starts reading fd from its start in blocks of blockSize for readers
  // readers (numbered from 0), reading ahead while fewer than ring blocks
  // are read and not given back by all of them; path names the file in
  // errors.
  BlockReader(const Context& ctx, int fd, const std::string& path, size_t blockSize, size_t ring, size_t readers);
  // Stops the reading, if it still runs, and waits for it.
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next block for reader, valid until it gives it back; empty at the
  // end of the file. A block is short only at the end. Read failures are the
  // file system's own errors; cancellation returns the context's own error,
  // and so does stop() when the context is not done. The reader holds fewer
  // than ring blocks when it asks for the next.
  Result<std::string_view> next(size_t reader);
  // Gives back the oldest block handed out to reader.
  void giveBack(size_t reader);
  // Ends the reading: the blocks not yet read are never handed out.
  void stop();

 private:
  struct Cursor {
    uint64_t handedOut = 0;  // blocks handed out
    uint64_t givenBack = 0;  // blocks handed out and given back
  };

  void readAll();
  bool waitForRoom();
  uint64_t givenBackByAll() const;

  const Context& ctx_;
  const int fd_;
  const std::string& path_;
  const size_t blockSize_;
  std::vector<util::PageBuffer> ring_;
  std::vector<size_t> filled_;  // the bytes of each slot

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t produced_ = 0;  // blocks read
  std::vector<Cursor> cursors_;
  bool atEnd_ = false;
  bool stop_ = false;
  Error failure_;
  std::thread thread_;
};

}  // namespace qh::packer::delta
