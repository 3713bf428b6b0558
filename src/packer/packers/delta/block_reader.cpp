/*
 * Fills a ring of buffers from a file on one thread while several readers take the blocks at their
 * own pace. Block n lies in slot n modulo the ring's size, and counters that only grow tell which
 * blocks are read, handed out and given back. The mutex guards those counters and the end, stop
 * and failure states, while the bytes themselves are read outside it.
 */
#include "packer/packers/delta/block_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/syserror.h"

namespace qh::packer::delta {

BlockReader::BlockReader(const Context& ctx, int fd, const std::string& path, size_t blockSize, size_t ring,
                         size_t readers)
    : ctx_(ctx), fd_(fd), path_(path), blockSize_(blockSize), ring_(ring), filled_(ring, 0), cursors_(readers) {
  for (util::PageBuffer& slot : ring_) {
    if (!slot.reserve(blockSize_)) {
      failure_ = newError("out of memory for reading " + path_);
      return;
    }
  }
  // Started last, once every slot has its memory; after a failed reserve no thread runs and next
  // returns the failure.
  thread_ = std::thread([this] { readAll(); });
}

BlockReader::~BlockReader() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void BlockReader::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

// The slowest reader's count; the caller holds mutex_.
uint64_t BlockReader::givenBackByAll() const {
  uint64_t least = produced_;
  for (const Cursor& cursor : cursors_) least = std::min(least, cursor.givenBack);
  return least;
}

// Waits until the slot after the last block read has been given back by
// every reader; false when the reading is to stop.
bool BlockReader::waitForRoom() {
  std::unique_lock<std::mutex> lock(mutex_);
  // With a ring of 4 and 6 blocks read, a slowest count of 2 waits; at 3, block 6 may overwrite
  // block 2 in slot 2.
  changed_.wait(lock, [&] { return stop_ || produced_ - givenBackByAll() < ring_.size(); });
  return !stop_;
}

void BlockReader::readAll() {
  uint64_t offset = 0;
  for (;;) {
    if (!waitForRoom()) return;
    const size_t slot = produced_ % ring_.size();
    char* data = ring_[slot].data();
    size_t got = 0;
    Error err = ctx_.err();
    // pread may return less than asked, so the loop goes on until the block is full; a short block
    // then means the end or an error.
    while (!err && got < blockSize_) {
      const ssize_t n = ::pread(fd_, data + got, blockSize_ - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = pathError("read", path_, errno);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    offset += got;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filled_[slot] = got;
      if (err) failure_ = err;
      // A file of exactly two blocks yields a third, empty one, which readers take as the end.
      if (got < blockSize_) atEnd_ = true;
      ++produced_;
    }
    changed_.notify_all();
    if (err || got < blockSize_) return;
  }
}

Result<std::string_view> BlockReader::next(size_t reader) {
  std::unique_lock<std::mutex> lock(mutex_);
  Cursor& cursor = cursors_[reader];
  // The reader checks for cancellation between blocks and fails then.
  changed_.wait(lock, [&] { return failure_ || produced_ > cursor.handedOut || atEnd_ || stop_; });
  // A failure comes before blocks still waiting in the ring, whereas after a stop those are still
  // handed out.
  if (failure_) return failure_;
  if (produced_ > cursor.handedOut) {
    const size_t slot = cursor.handedOut % ring_.size();
    ++cursor.handedOut;
    return std::string_view(ring_[slot].data(), filled_[slot]);
  }
  if (atEnd_) return std::string_view();
  if (Error err = ctx_.err()) return err;
  return newError("the read of " + path_ + " was stopped");
}

void BlockReader::giveBack(size_t reader) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cursors_[reader].givenBack;
  }
  changed_.notify_all();
}

}  // namespace qh::packer::delta
