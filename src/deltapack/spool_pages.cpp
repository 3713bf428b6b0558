#include "deltapack/spool_pages.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

namespace qh::deltapack {
namespace {

constexpr uint32_t kUnread = UINT32_MAX;

uint64_t roundDown(uint64_t n, uint64_t page) { return n / page * page; }
uint64_t roundUp(uint64_t n, uint64_t page) { return roundDown(n + page - 1, page); }

}  // namespace

SpoolPages::SpoolPages(int fd, const std::vector<SpooledFrame>& frames)
    : fd_(fd),
      frames_(frames),
      bySpool_(frames.size()),
      rank_(frames.size()),
      otherEnd_(frames.size(), kUnread),
      pageSize_(static_cast<uint64_t>(::sysconf(_SC_PAGESIZE))) {
  // Numbers past 32 bits would need records twice the size; such a spool is
  // left as it is.
  if (frames.size() >= kUnread) {
    working_ = false;
    return;
  }
  std::iota(bySpool_.begin(), bySpool_.end(), 0);
  std::sort(bySpool_.begin(), bySpool_.end(),
            [&](uint32_t a, uint32_t b) { return frames[a].Offset < frames[b].Offset; });
  for (uint32_t place = 0; place < bySpool_.size(); ++place) rank_[bySpool_[place]] = place;
}

void SpoolPages::taken(std::span<const size_t> numbers, uint64_t begin, uint64_t end) {
  if (!working_ || numbers.empty()) return;
  std::pair<uint64_t, uint64_t> run;
  for (const size_t frame : numbers) run = join(frame);
  // The frames lie together, so the last one's run holds them all.
  giveBack(std::max(roundDown(begin, pageSize_), roundUp(run.first, pageSize_)),
           std::min(roundUp(end, pageSize_), roundDown(run.second, pageSize_)));
}

std::pair<uint64_t, uint64_t> SpoolPages::join(size_t frame) {
  const uint32_t place = rank_[frame];
  // The read neighbours are ends of their runs, which this frame joins.
  const uint32_t first = place > 0 && otherEnd_[place - 1] != kUnread ? otherEnd_[place - 1] : place;
  const uint32_t last = place + 1 < otherEnd_.size() && otherEnd_[place + 1] != kUnread ? otherEnd_[place + 1] : place;
  otherEnd_[place] = place;
  otherEnd_[first] = last;
  otherEnd_[last] = first;
  const SpooledFrame& tail = frames_[bySpool_[last]];
  return {frames_[bySpool_[first]].Offset, tail.Offset + tail.Length};
}

void SpoolPages::giveBack(uint64_t begin, uint64_t end) {
  if (begin >= end) return;
  if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(begin),
                  static_cast<off_t>(end - begin)) != 0) {
    working_ = false;
  }
}

}  // namespace qh::deltapack
