/*
 * Feeds one reader's blocks to an MD5 on its own thread, leaving the digest or the error in md5_,
 * which finish reads only after joining.
 */
#include "packer/packers/delta/digest_aside.h"

#include "base/digest.h"

namespace qh::packer::delta {

DigestAside::DigestAside(BlockReader& blocks, size_t reader) : blocks_(blocks), reader_(reader) {
  thread_ = std::thread([this] { digestAll(); });
}

DigestAside::~DigestAside() { stop(); }

void DigestAside::stop() {
  // Ends the shared reading for the other readers too, and wakes a digest thread waiting in next
  // so the join can return.
  blocks_.stop();
  if (thread_.joinable()) thread_.join();
}

void DigestAside::digestAll() {
  Digest md5(Digest::Kind::MD5);
  for (;;) {
    Result<std::string_view> block = blocks_.next(reader_);
    if (!block) {
      md5_ = block.error();
      return;
    }
    if (block->empty()) break;
    md5.update(block->data(), block->size());
    blocks_.giveBack(reader_);
  }
  md5_ = md5.finishHex();
}

Result<std::string> DigestAside::finish() {
  if (thread_.joinable()) thread_.join();
  return md5_;
}

}  // namespace qh::packer::delta
