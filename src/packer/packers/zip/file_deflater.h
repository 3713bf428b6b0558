#pragma once
// Deflates one file from its bytes as another reader hands them over, in
// order and in blocks of any size, into exactly the bytes the deflate pool
// makes of that file: the same pieces, deflated the same way. A reader that
// already holds a file's bytes (for another artifact) can so feed the
// archive without the file being read again.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "packer/packers/zip/deflate_pool.h"
#include "packer/packers/zip/piece_deflater.h"

namespace qh::packer::zip {

struct DeflatedFile {
  std::string data;  // the raw deflate stream
  uint32_t crc = 0;  // CRC-32 of the file's bytes
  uint64_t size = 0;
};

class FileDeflater {
 public:
  // size: the file's size as it was listed; tuning's level and piece size
  // are the pool's.
  FileDeflater(const DeflateTuning& tuning, uint64_t size);

  // Starts over with another file of the given size, keeping the
  // compressor.
  void restart(uint64_t size);

  // The file's next bytes. More bytes than its size fail.
  Error feed(std::string_view block);
  // The deflated file, once all its bytes are fed; fewer bytes fail.
  Result<DeflatedFile> finish();

 private:
  Error deflatePending();

  PieceDeflater deflater_;
  size_t pieceSize_;
  uint64_t expected_;
  std::string pending_;  // bytes of the piece being gathered
  DeflatedFile out_;
  size_t used_ = 0;  // of out_.data
};

}  // namespace qh::packer::zip
