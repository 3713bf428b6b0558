/*
 * Deflates one-piece files from the bytes another reader passes to observe, and holds each result
 * until take collects it. A fed slot goes from waiting through reading to deflated, or to
 * declined, for which take returns an empty optional. One mutex guards the states, the held byte
 * count and the idle deflaters, while the deflating itself runs outside it. Once the reader ends,
 * close or stop must be called, or waits for files it never reached would not return.
 */
#include "packer/packers/zip/read_feed.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

namespace qh::packer::zip {

ReadFeed::ReadFeed(const EntryList& entries, FeedMatch match, const DeflateTuning& tuning, size_t heldBytes)
    : tuning_(tuning), heldBytes_(heldBytes), sourceOfFile_(std::move(match)) {
  const size_t pieceSize = std::max<size_t>(tuning.pieceSize, 1);
  std::vector<bool> onePiece;
  slots_.reserve(entries.countFiles());
  for (const ArchiveEntry& entry : entries) {
    if (!S_ISREG(entry.mode)) continue;
    onePiece.push_back(entry.size <= pieceSize);
    slots_.push_back({onePiece.back() ? static_cast<uint32_t>(entry.size) : 0, false, State::notFed, false, nullptr});
  }
  // Leaves each slot at most one feeding file, which is what lets observe use the slot's deflater
  // without the lock. With a pieceSize of 100, a source of 100 bytes keeps its match and one of
  // 101 loses it.
  for (uint32_t& source : sourceOfFile_) {
    if (source == kNoSource) continue;
    Slot& slot = slots_[source];
    if (!onePiece[source] || slot.fromReader) {
      source = kNoSource;
      continue;
    }
    slot.fromReader = true;
    slot.state = State::waiting;
  }
}

ReadFeed::~ReadFeed() = default;

Error ReadFeed::observe(size_t file, uint64_t offset, std::string_view bytes, bool last) {
  const uint32_t source = file < sourceOfFile_.size() ? sourceOfFile_[file] : kNoSource;
  if (source == kNoSource) return Error();
  // The deflater is the reading thread's own while it feeds the file.
  Slot& slot = slots_[source];
  if (offset == 0 && !slot.deflater) begin(slot);
  if (!slot.deflater) return Error();
  if (slot.deflater->feed(bytes)) {
    end(slot, State::declined);
    return Error();
  }
  if (!last) return Error();
  Result<DeflatedFile> deflated = slot.deflater->finish();
  // A failure to finish is not passed to the reader; the slot is only declined.
  if (!deflated) {
    end(slot, State::declined);
    return Error();
  }
  deflated->data.shrink_to_fit();
  end(slot, State::deflated, std::move(*deflated));
  return Error();
}

// Takes the file on for the pool, or declines it when too much is held.
void ReadFeed::begin(Slot& slot) {
  std::lock_guard lock(mutex_);
  if (slot.state != State::waiting) return;
  // With heldBytes_ 100 and 80 held, a file of 20 is taken on and one of 21 declined, not delayed.
  // When nothing is held a file of any size gets in.
  if (closed_ || stopped_ || (held_ > 0 && held_ + slot.size > heldBytes_)) {
    slot.state = State::declined;
    if (slot.awaited) changed(sourceOf(slot)).notify_all();
    return;
  }
  if (idle_.empty()) {
    deflaters_.push_back(std::make_unique<FileDeflater>(tuning_, 0));
    idle_.push_back(deflaters_.back().get());
  }
  slot.deflater = idle_.back();
  idle_.pop_back();
  slot.deflater->restart(slot.size);
  slot.state = State::reading;
  held_ += slot.size;
}

void ReadFeed::end(Slot& slot, State state, DeflatedFile file) {
  std::lock_guard lock(mutex_);
  // The input's size was reserved in begin and gives way to the result's: 100 bytes deflated to 40
  // leave held_ 60 lower, until take drops the 40.
  held_ -= slot.size;
  if (state == State::deflated) {
    held_ += file.data.size();
    deflated_.emplace(static_cast<uint32_t>(sourceOf(slot)), std::move(file));
    ++fed_;
  }
  slot.state = state;
  idle_.push_back(slot.deflater);
  slot.deflater = nullptr;
  if (slot.awaited) changed(sourceOf(slot)).notify_all();
}

void ReadFeed::close(Error err) {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Without an error, results already deflated can still be taken after closing; the first error
  // recorded is the one kept.
  if (err && !stopped_) stopped_ = std::move(err);
  wakeAll();
}

void ReadFeed::stop(Error err) {
  std::lock_guard lock(mutex_);
  if (!stopped_) stopped_ = std::move(err);
  wakeAll();
}

void ReadFeed::wakeAll() {
  for (std::condition_variable& waits : changed_) waits.notify_all();
}

void ReadFeed::awaitSettled(std::unique_lock<std::mutex>& lock, size_t source) {
  Slot& slot = slots_[source];
  while (slot.fromReader && (slot.state == State::waiting || slot.state == State::reading) && !closed_ && !stopped_) {
    // Set under the lock before sleeping, so that begin and end know this slot needs a notify.
    slot.awaited = true;
    changed(source).wait(lock);
  }
}

// The run excludes end: settle(2, 5) waits for 4, then 3, then 2.
Error ReadFeed::settle(size_t begin, size_t end) {
  std::unique_lock lock(mutex_);
  // The reader takes the files in order, so once the last of the run is
  // settled the others mostly are too: one wait for the run.
  for (size_t source = end; source > begin && !stopped_; --source) awaitSettled(lock, source - 1);
  return stopped_;
}

Result<std::optional<DeflatedFile>> ReadFeed::take(size_t source) {
  Slot& slot = slots_[source];
  // fromReader is set only in the constructor, so it can be read before locking.
  if (!slot.fromReader) return std::optional<DeflatedFile>();
  std::unique_lock lock(mutex_);
  awaitSettled(lock, source);
  if (stopped_) return stopped_;
  const bool deflated = slot.state == State::deflated;
  // Set even when nothing was deflated, so that begin no longer takes on a file that arrives late.
  slot.state = State::taken;
  if (!deflated) return std::optional<DeflatedFile>();
  auto held = deflated_.extract(static_cast<uint32_t>(source));
  held_ -= held.mapped().data.size();
  return std::optional<DeflatedFile>(std::move(held.mapped()));
}

size_t ReadFeed::fedFiles() const {
  std::lock_guard lock(mutex_);
  return fed_;
}

}  // namespace qh::packer::zip
