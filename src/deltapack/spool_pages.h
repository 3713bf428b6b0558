#pragma once
// Gives the spool's pages back to the system while the copy takes their
// frames, so that the chunk file's pages are made from them. A page never
// touched before can cost far more than writing it: a virtual machine's
// host may back the guest's free memory only when it is first used again.
// The spool's frames lie in it in no id order, so a page is given back
// once every frame with a byte in it has been read.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "deltapack/frame_spool.h"

namespace qh::deltapack {

class SpoolPages {
 public:
  // frames: every frame of the spool at fd, as the copy numbers them.
  SpoolPages(int fd, const std::vector<SpooledFrame>& frames);

  // Frames that lie together in the spool, bytes begin to end of it, have
  // been read (numbers: each frame's, in any order); the pages they touch
  // that only read frames hold are given back.
  void taken(std::span<const size_t> numbers, uint64_t begin, uint64_t end);

 private:
  // Marks the frame read; the bytes of the run of read frames it is in.
  std::pair<uint64_t, uint64_t> join(size_t frame);
  void giveBack(uint64_t begin, uint64_t end);

  int fd_;
  const std::vector<SpooledFrame>& frames_;
  std::vector<uint32_t> bySpool_;  // frame numbers in spool order
  std::vector<uint32_t> rank_;     // each frame's place in bySpool_
  // At either end of a run of read frames (in spool order), the place of
  // its other end; kUnread for a frame not read yet.
  std::vector<uint32_t> otherEnd_;
  uint64_t pageSize_;
  bool working_ = true;  // false once the file system cannot give pages back
};

}  // namespace qh::deltapack
