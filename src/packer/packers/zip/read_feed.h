#pragma once
// The archive's small files deflated from another reader's one read of
// them, so that they are not read a second time.
//
// The reader (the update package, on its threads) shows each file's bytes
// as it reads them; a file the archive holds as a file of one deflate piece
// is deflated from those bytes as the pool would deflate it, and kept until
// the pool comes to it. What is kept is bounded: once that much waits for
// the pool, the reader's next files are declined and the pool reads them
// itself, as it does the files the reader does not read. The reader never
// waits for the archive; the pool waits for a file only until the reader
// has deflated or declined it, or has ended.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "packer/packers/zip/deflate_pool.h"
#include "packer/packers/zip/entry_list.h"
#include "packer/packers/zip/feed_match.h"
#include "packer/packers/zip/file_deflater.h"

namespace qh::packer::zip {

class ReadFeed {
 public:
  static constexpr size_t kDefaultHeldBytes = size_t{32} << 20;

  // entries: the archive's, as it lists them (its files are the pool's
  // sources, in that order); match: the source each of the reader's files
  // may feed. Only files of one deflate piece are fed, each from one file
  // of the reader at most.
  ReadFeed(const EntryList& entries, FeedMatch match, const DeflateTuning& tuning,
           size_t heldBytes = kDefaultHeldBytes);
  ~ReadFeed();
  ReadFeed(const ReadFeed&) = delete;
  ReadFeed& operator=(const ReadFeed&) = delete;

  // The reader's side, as a FileBlockObserver: file by the reader's
  // numbering. Never fails: a file that cannot be deflated from the read
  // (its size is not the listed one) is left to the pool.
  Error observe(size_t file, uint64_t offset, std::string_view bytes, bool last);
  // The reader has ended: the files it has not deflated are the pool's to
  // read. With err, the pool stops instead and take() returns err.
  void close(Error err = Error());

  // The pool's side: whether the source may come from the reader.
  bool feeds(size_t source) const { return slots_[source].fromReader; }
  // Waits until the reader has deflated or declined every source from
  // begin to end that it may feed, or has ended; the error the feed was
  // stopped with. The pool waits once for a run of sources rather than
  // file by file.
  Error settle(size_t begin, size_t end);
  // The deflated source once the reader has deflated it; none when the
  // pool is to read it itself; the error the feed was stopped with.
  Result<std::optional<DeflatedFile>> take(size_t source);
  // Stops the pool's waits (the archive failed or was cancelled).
  void stop(Error err);

  // The files deflated from the reader's read so far (for tests).
  size_t fedFiles() const;

 private:
  enum class State : uint8_t { notFed, waiting, reading, deflated, declined, taken };
  // A few bytes a source: what is deflated is kept apart, only while it
  // waits for the pool.
  struct Slot {
    uint32_t size = 0;        // as listed, when of one piece
    bool fromReader = false;  // set once, before the reader starts
    State state = State::notFed;
    bool awaited = false;              // the pool waits for it
    FileDeflater* deflater = nullptr;  // the reading thread's, while it feeds the file
  };

  void begin(Slot& slot);
  void end(Slot& slot, State state, DeflatedFile file = {});
  size_t sourceOf(const Slot& slot) const { return static_cast<size_t>(&slot - slots_.data()); }
  // Waits, with mutex_ held, until the source is no longer the reader's.
  void awaitSettled(std::unique_lock<std::mutex>& lock, size_t source);
  std::condition_variable& changed(size_t source) { return changed_[source % kWaits]; }
  void wakeAll();

  static constexpr size_t kWaits = 16;
  const DeflateTuning tuning_;
  const size_t heldBytes_;
  std::vector<Slot> slots_;  // by source
  FeedMatch sourceOfFile_;   // by the reader's numbering
  mutable std::mutex mutex_;
  std::condition_variable changed_[kWaits];
  std::vector<std::unique_ptr<FileDeflater>> deflaters_;
  std::vector<FileDeflater*> idle_;
  std::unordered_map<uint32_t, DeflatedFile> deflated_;  // by source, until the pool takes it
  size_t held_ = 0;                                      // bytes kept for the pool, or set aside for files being read
  size_t fed_ = 0;
  bool closed_ = false;
  Error stopped_;
};

}  // namespace qh::packer::zip
