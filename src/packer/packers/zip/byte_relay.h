#pragma once
// Carries a stream of bytes from the thread that makes it to readers on
// threads of their own (one writes it to a file, one digests it), in large
// buffers: the maker only copies bytes, and each reader sees every buffer
// in order with few, large calls. A fixed number of buffers bounds memory;
// the maker waits while all of them are in use.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "util/page_buffer.h"

namespace qh::packer::zip {

class ByteRelay {
 public:
  using Reader = std::function<Error(std::string_view bytes)>;

  explicit ByteRelay(int readers, size_t bufferSize = 4 << 20, size_t buffers = 4);

  // The maker's side. append copies bytes into the relay; it returns the
  // first failure of a reader, after which nothing more is carried.
  Error append(std::string_view bytes);
  // Hands over the bytes still held; the readers end after them.
  void finish();
  // Ends the readers at once, whatever they have not read yet.
  void stop();

  // A reader's side: calls read with every buffer in order until the end,
  // a stop, or read's own failure, which stops the relay.
  void run(int reader, const Reader& read);

  // The first reader failure, and the offset in the stream of the bytes
  // that reader failed on.
  Error failure() const;
  uint64_t failedAt() const;

 private:
  struct Buffer {
    // Page-aligned, so that a reader can hand it to the disk as it is.
    util::PageBuffer data;
    size_t used = 0;
    uint64_t offset = 0;  // of its first byte in the stream
  };

  Buffer& filling() { return buffers_[handedOver_ % buffers_.size()]; }
  // Hands the buffer being filled to the readers and waits for the next one
  // to be free; false once stopped.
  bool handOver(std::unique_lock<std::mutex>& lock);
  uint64_t slowestReader() const;

  const size_t bufferSize_;
  std::vector<Buffer> buffers_;
  mutable std::mutex mutex_;
  std::condition_variable readable_, free_;
  uint64_t handedOver_ = 0;     // buffers
  std::vector<uint64_t> read_;  // buffers each reader is done with
  uint64_t streamOffset_ = 0;   // bytes appended
  bool finished_ = false;
  bool stopped_ = false;
  Error failure_;
  uint64_t failedAt_ = 0;
};

}  // namespace qh::packer::zip
