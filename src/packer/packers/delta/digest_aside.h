#pragma once
// The MD5 of a large file, taken on a thread of its own by a read of its
// own through the file's descriptor: the file's chunks are then found at
// the pace of the chunk scan, not of the digest, and the chunk file can be
// written while the digest still runs. The bytes come from the page cache
// that the chunk scan's read, a little ahead, has just filled.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace qh::packer::delta {

class DigestAside {
 public:
  // Starts reading fd from its offset, the start of a file just opened;
  // size is what the file had when opened, path names it in errors.
  DigestAside(const Context& ctx, int fd, const std::string& path, uint64_t size);
  // Stops the reading, if it still runs, and waits for it.
  ~DigestAside();
  DigestAside(const DigestAside&) = delete;
  DigestAside& operator=(const DigestAside&) = delete;

  // Waits for the read to end: the MD5 as lower-case hexadecimal, and in
  // bytesRead how many bytes it took. Read failures are the file system's
  // own errors; cancellation returns the context's own error.
  Result<std::string> finish(uint64_t& bytesRead);

 private:
  std::pair<Context, std::function<void()>> stoppable_;
  Result<std::string> md5_{std::string()};
  int64_t bytesRead_ = 0;
  std::thread thread_;
};

}  // namespace qh::packer::delta
