/*
 * Finds the MD5 of each entry: the constructor keeps those already known and deals the other
 * entries out as shares, and runPiece then moves one share forward by a step per call. A share
 * belongs to one worker number and an entry to one share at most, so digesting takes no lock,
 * provided no two threads use the same number at once.
 */
#include "packer/packers/delta/source_digests.h"

#include <algorithm>

#include "base/format.h"

namespace qh::packer::delta {

SourceDigests::SourceDigests(const Context& ctx, std::function<void()> cancel, const std::vector<SourceEntry>& entries,
                             const std::vector<FileScan>& scans, const FileChunks& chunks, int workers,
                             const SourceIdentities* identities)
    : ctx_(ctx),
      cancel_(std::move(cancel)),
      entries_(entries),
      scans_(scans),
      identities_(identities),
      shares_(static_cast<size_t>(std::max(1, workers))),
      md5s_(entries.size()) {
  std::vector<size_t> order;
  for (size_t entry = 0; entry < entries.size(); ++entry) {
    if (!scans[entry].md5.empty() && chunks.readsAllOf(entry, scans[entry].chunks)) {
      md5s_[entry] = scans[entry].md5;
    } else {
      order.push_back(entry);
    }
  }
  // With sizes 9, 5 and 4 and two workers, 9 goes to share 0, then 5 and 4 to share 1, so both
  // hold 9 bytes.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scans[a].size > scans[b].size; });
  std::vector<int64_t> bytes(shares_.size(), 0);
  for (size_t entry : order) {
    const size_t lightest = static_cast<size_t>(std::min_element(bytes.begin(), bytes.end()) - bytes.begin());
    shares_[lightest].entries.push_back(entry);
    bytes[lightest] += scans[entry].size;
  }
}

bool SourceDigests::runPiece(int worker) {
  Share& share = shares_[static_cast<size_t>(worker)];
  if (share.next == share.entries.size() || ctx_.done()) return false;
  const size_t entry = share.entries[share.next];
  // Kept in the share between calls, so that the next piece goes on where this one stopped.
  if (!share.digest) share.digest = std::make_unique<FileDigest>(entries_[entry].path, scans_[entry], identities_);
  Result<bool> done = share.digest->step(share.block);
  if (!done) {
    fail(errorf("failed to read file %s: %w", entries_[entry].name, done.error()));
    return false;
  }
  if (*done) {
    md5s_[entry] = share.digest->md5();
    share.digest.reset();
    ++share.next;
  }
  return share.next < share.entries.size();
}

void SourceDigests::fail(Error err) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = std::move(err);
  }
  // Called after the mutex is released, so a callback that asks for error() does not deadlock.
  cancel_();
}

Error SourceDigests::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

}  // namespace qh::packer::delta
