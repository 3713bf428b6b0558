#pragma once
// The MD5 of a large file, taken on a thread of its own from the blocks of
// the file's one read, as one reader of its BlockReader: the file's chunks
// are then found at the pace of the chunk scan, not of the digest, and the
// digest is of the very bytes the chunks were found in.

#include <string>
#include <thread>

#include "base/error.h"
#include "packer/packers/delta/block_reader.h"

namespace qh::packer::delta {

class DigestAside {
 public:
  // Starts taking the MD5 of the blocks blocks hands to reader; blocks
  // outlives this.
  DigestAside(BlockReader& blocks, size_t reader);
  // Stops, as stop() does.
  ~DigestAside();
  DigestAside(const DigestAside&) = delete;
  DigestAside& operator=(const DigestAside&) = delete;

  // Waits for the file's end: the MD5 of every block, as lower-case
  // hexadecimal. Read failures and cancellation are the reader's (see
  // BlockReader::next).
  Result<std::string> finish();
  // Stops the reading, if it still runs, and waits for the digest's thread
  // to end.
  void stop();

 private:
  void digestAll();

  BlockReader& blocks_;
  const size_t reader_;
  Result<std::string> md5_{std::string()};
  std::thread thread_;
};

}  // namespace qh::packer::delta
