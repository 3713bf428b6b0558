/*
 * Works the buffers as a ring driven by counters that only grow: a count of buffers handed over
 * and, for each reader, a count of buffers done with. A count modulo the number of buffers picks
 * the slot. One mutex guards the counts and flags, while the bytes are copied and read outside it,
 * since a slot belongs either to the maker or to the readers.
 */
#include "packer/packers/zip/byte_relay.h"

#include <algorithm>

namespace qh::packer::zip {

ByteRelay::ByteRelay(int readers, size_t bufferSize, size_t buffers)
    : bufferSize_(std::max<size_t>(bufferSize, 1)),
      buffers_(std::max<size_t>(buffers, 1)),
      read_(static_cast<size_t>(std::max(readers, 1)), 0) {}

Error ByteRelay::append(std::string_view bytes) {
  // The maker alone touches the buffer being filled, so copying needs no
  // lock; handing it over does.
  while (!bytes.empty()) {
    Buffer& buffer = filling();
    if (!buffer.data.reserve(bufferSize_)) return newError("out of memory for the archive's buffers");
    const size_t n = std::min(bytes.size(), bufferSize_ - buffer.used);
    std::copy_n(bytes.data(), n, buffer.data.data() + buffer.used);
    buffer.used += n;
    streamOffset_ += n;
    bytes.remove_prefix(n);
    if (buffer.used == bufferSize_) {
      std::unique_lock lock(mutex_);
      // Without a reader's failure, it was stop() that ended the relay.
      if (!handOver(lock)) return failure_ ? failure_ : newError("output stopped");
    }
  }
  std::lock_guard lock(mutex_);
  return failure_;
}

void ByteRelay::finish() {
  std::unique_lock lock(mutex_);
  if (filling().used > 0) handOver(lock);
  finished_ = true;
  readable_.notify_all();
}

void ByteRelay::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  readable_.notify_all();
  free_.notify_all();
}

bool ByteRelay::handOver(std::unique_lock<std::mutex>& lock) {
  if (stopped_) return false;
  ++handedOver_;
  readable_.notify_all();
  // With 4 buffers, 4 handed over and the slowest reader done with 1, 3 are in use, so slot 0 can
  // be filled again.
  free_.wait(lock, [&] { return stopped_ || handedOver_ - slowestReader() < buffers_.size(); });
  if (stopped_) return false;
  Buffer& next = filling();
  next.used = 0;
  next.offset = streamOffset_;
  return true;
}

uint64_t ByteRelay::slowestReader() const { return *std::min_element(read_.begin(), read_.end()); }

void ByteRelay::run(int reader, const Reader& read) {
  uint64_t& done = read_[static_cast<size_t>(reader)];
  for (;;) {
    std::unique_lock lock(mutex_);
    readable_.wait(lock, [&] { return stopped_ || finished_ || done < handedOver_; });
    // After finish() a reader still drains what was handed over; after a stop it leaves the rest
    // unread.
    if (stopped_ || done == handedOver_) return;
    const Buffer& buffer = buffers_[done % buffers_.size()];
    lock.unlock();
    // The buffer stays as it is until every reader is done with it.
    Error err = read(std::string_view(buffer.data.data(), buffer.used));
    lock.lock();
    // Only the first failure is kept, as it sets stopped_.
    if (err && !stopped_) {
      failure_ = err;
      failedAt_ = buffer.offset;
      stopped_ = true;
      readable_.notify_all();
    }
    ++done;
    free_.notify_all();
  }
}

Error ByteRelay::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

uint64_t ByteRelay::failedAt() const {
  std::lock_guard lock(mutex_);
  return failedAt_;
}

}  // namespace qh::packer::zip
