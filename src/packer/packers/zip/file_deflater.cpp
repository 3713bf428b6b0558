#include "packer/packers/zip/file_deflater.h"

#include <libdeflate.h>

#include <algorithm>

namespace qh::packer::zip {
namespace {

constexpr const char* kSizeChanged = "the file's size changed while it was read";

}  // namespace

FileDeflater::FileDeflater(const DeflateTuning& tuning, uint64_t size)
    : deflater_(tuning.level), pieceSize_(std::max<size_t>(tuning.pieceSize, 1)), expected_(size) {}

void FileDeflater::restart(uint64_t size) {
  expected_ = size;
  pending_.clear();
  out_ = DeflatedFile();
  used_ = 0;
}

Error FileDeflater::feed(std::string_view block) {
  if (!deflater_.ready()) return newError("failed to start deflate");
  if (block.empty()) return Error();  // libdeflate takes no data for a restart of the CRC
  if (block.size() > expected_ - out_.size) return newError(kSizeChanged);
  out_.crc = static_cast<uint32_t>(::libdeflate_crc32(out_.crc, block.data(), block.size()));
  while (!block.empty()) {
    const size_t n = std::min(block.size(), pieceSize_ - pending_.size());
    pending_.append(block.substr(0, n));
    out_.size += n;
    block.remove_prefix(n);
    // A full piece waits when it ends the file: it is the last one.
    if (pending_.size() == pieceSize_ && out_.size < expected_) {
      if (Error err = deflatePending()) return err;
    }
  }
  return Error();
}

Result<DeflatedFile> FileDeflater::finish() {
  if (!deflater_.ready()) return newError("failed to start deflate");
  if (out_.size != expected_) return newError(kSizeChanged);
  if (Error err = deflatePending()) return err;
  out_.data.resize(used_);
  return std::move(out_);
}

// Deflates the gathered piece: the whole file when it is one piece, else
// one piece of it, the last when all bytes are in.
Error FileDeflater::deflatePending() {
  const bool last = out_.size == expected_;
  const bool whole = last && expected_ <= pieceSize_;
  Error err = whole ? deflater_.deflateWhole(pending_.data(), pending_.size(), out_.data, used_)
                    : deflater_.deflatePiece(pending_.data(), pending_.size(), last, out_.data, used_);
  pending_.clear();
  return err;
}

}  // namespace qh::packer::zip
