#include "packer/packers/delta/tree_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>

#include "base/format.h"
#include "deltapack/chunker.h"
#include "deltapack/encoder.h"
#include "packer/packers/delta/chunk_claims.h"
#include "util/page_buffer.h"
#include "util/threads.h"

namespace qh::packer::delta {
namespace {

// The size the build recorded of the file, else the size it has now, or 0
// when it cannot be stat'ed. It only orders the work.
uint64_t plannedSize(const std::string& path, const SourceIdentities* identities) {
  if (const FileIdentity* seen = identities ? identities->find(path) : nullptr) {
    return seen->size > 0 ? static_cast<uint64_t>(seen->size) : 0;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::vector<uint64_t> plannedSizes(const SourceFiles& files, const SourceIdentities* identities) {
  std::vector<uint64_t> sizes;
  sizes.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) sizes.push_back(plannedSize(files.path(i), identities));
  return sizes;
}

// What the manifest keeps of a file read whole: its chunks' ids, not their
// places, which no later step needs.
ScannedFile keptOf(FileScan& scan) {
  ScannedFile kept{scan.size, deltapack::FileMD5::of(scan.md5), deltapack::ChunkIds(scan.chunks.size())};
  for (size_t i = 0; i < scan.chunks.size(); ++i) kept.Chunks[i] = scan.chunks[i].Hash;
  return kept;
}

// The scan ends with the work taken last, so a large file taken late would
// hold it up; files of one block or less are too small to matter.
std::vector<size_t> largestFirst(const std::vector<uint64_t>& sizes) {
  std::vector<size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), 0);
  const auto large = [&](size_t i) { return sizes[i] > kReadBlockSize ? sizes[i] : 0; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return large(a) > large(b); });
  return order;
}

// What a watcher of the reads sees of one entry.
BlockVisitor blockVisitorFor(const ScanSettings& settings, size_t entry) {
  if (!settings.observer) return {};
  return [&settings, entry](uint64_t offset, std::string_view bytes, bool last) {
    return settings.observer(entry, offset, bytes, last);
  };
}

// What the threads share, and the failures they meet.
class TreeScanner {
 public:
  TreeScanner(const Context& ctx, const SourceFiles& files, const ScanSettings& settings, deltapack::FrameSpool& spool)
      : ctx_(ctx),
        files_(files),
        settings_(settings),
        spool_(spool),
        sizes_(plannedSizes(files, settings.identities)),
        order_(largestFirst(sizes_)),
        scans_(files.size()),
        firstFailure_(files.size()) {
    frames_.reserve(expectedFrames());
  }

  Result<TreeScan> run() {
    const int threads = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(std::max(1, settings_.workers)), std::max<size_t>(1, files_.size())));
    maxJobs_ = 2 * static_cast<size_t>(threads);
    Error spawn = util::runOnThreads(
        threads, [&](int) { work(); }, [&] { stopAll(); });
    if (spawn) return spawn;
    if (Error err = ctx_.err()) return err;
    if (fatal_) return fatal_;
    // The reads still running may have met the first failure.
    if (collision_ || failure_) {
      for (auto& [entry, pending] : digesting_) finishRead(entry, pending.read);
      digesting_.clear();
    }
    if (failure_) return errorf("failed to read file %s: %w", files_.name(firstFailure_), failure_);
    if (collision_) return errorf("chunk id collision: %016x", *collision_);
    return TreeScan{std::move(scans_), std::move(frames_), std::move(digesting_)};
  }

 private:
  void work() {
    deltapack::Chunker chunker = deltapack::newDefaultChunker(settings_.idHash);
    Result<deltapack::Encoder> encoder = deltapack::Encoder::create(settings_.fast);
    if (!encoder) return setFatal(encoder.error());
    deltapack::SpoolWriter writer(spool_, *encoder, ctx_);
    writer.expect(expectedFrames());
    util::PageBuffer buffer;
    util::PageBuffer joined;  // a chunk of a file read aside that spans blocks
    bool aside = false;       // whether the file being read hands its chunks to other threads
    const ChunkVisitor visit = [&](const deltapack::ScannedChunk& chunk, const ChunkBytes& bytes) -> Error {
      switch (claims_.claim(chunk)) {
        case ChunkClaims::Claim::first: {
          if (aside && offer(chunk.Hash, bytes)) return Error();
          Result<std::string_view> raw = bytes.joined(joined);
          if (!raw) return raw.error();
          return compress(writer, chunk.Hash, *raw);
        }
        case ChunkClaims::Claim::known:
          return Error();
        case ChunkClaims::Claim::collision:
          noteCollision(chunk.Hash);
          return Error();
      }
      return Error();
    };
    // This thread's last file whose MD5 is still being taken: at most one,
    // which ends before the next file is read.
    std::optional<std::pair<size_t, PendingRead>> digesting;
    for (;;) {
      const std::optional<size_t> entry = takeEntry();
      if (!entry) break;
      if (digesting) {
        finishRead(digesting->first, digesting->second.read);
        digesting.reset();
      }
      aside = sizes_[*entry] >= settings_.readAsideFrom;
      auto path = std::make_unique<const std::string>(files_.path(*entry));
      Result<FileRead> read = readChunks(ctx_, *path, chunker, buffer, settings_.identities, visit,
                                         settings_.readAsideFrom, blockVisitorFor(settings_, *entry));
      if (!read) {
        noteFailure(*entry, read.error());
      } else if (read->digesting()) {
        digesting.emplace(*entry, PendingRead{std::move(path), std::move(*read)});
      } else {
        finishRead(*entry, *read);
      }
      doneWithEntry();
    }
    compressOffered(writer);
    if (Error err = writer.flush()) return setFatal(err);
    std::vector<deltapack::SpooledFrame> frames = writer.takeFrames();
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.insert(frames_.end(), frames.begin(), frames.end());
    if (digesting) digesting_.emplace(digesting->first, std::move(digesting->second));
  }

  // A tree of small files has about one distinct chunk per file; whatever
  // the count, the frames' records are reserved for that many, of which
  // only the pages filled are taken.
  size_t expectedFrames() const { return files_.size(); }

  void finishRead(size_t entry, FileRead& read) {
    Result<FileScan> scan = read.finish(settings_.identities, blockVisitorFor(settings_, entry));
    if (scan) {
      scans_[entry] = keptOf(*scan);
    } else {
      noteFailure(entry, scan.error());
    }
  }

  Error compress(deltapack::SpoolWriter& writer, uint64_t id, std::string_view bytes) {
    Error err = writer.add(id, bytes);
    if (err) setFatal(err);
    return err;
  }

  // The next entry to read, counted as being read until doneWithEntry().
  std::optional<size_t> takeEntry() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(jobsMutex_);
        ++reading_;
      }
      const size_t taken = stop_ || ctx_.done() ? order_.size() : next_.fetch_add(1);
      if (taken < order_.size() && order_[taken] <= firstFailure_) return order_[taken];
      doneWithEntry();
      if (taken >= order_.size()) return std::nullopt;
    }
  }

  void doneWithEntry() {
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      --reading_;
    }
    jobsChanged_.notify_all();
  }

  // Hands a chunk of a large file to the threads that have no file left to
  // read; false when enough are waiting already.
  bool offer(uint64_t id, const ChunkBytes& bytes) {
    util::PageBuffer buffer;
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      if (jobs_.size() + filling_ >= maxJobs_) return false;
      ++filling_;
      if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    // Room for the largest chunk, so that a spare buffer always fits the
    // next chunk and is not mapped anew.
    const bool room = buffer.capacity() >= bytes.size() ||
                      buffer.reserve(std::max<uint64_t>(bytes.size(), deltapack::kDefaultMaxSize));
    if (room) bytes.copyTo(buffer.data());
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      --filling_;
      if (room) jobs_.push_back({id, bytes.size(), std::move(buffer)});
    }
    if (room) jobsChanged_.notify_one();
    return room;
  }

  // Compresses offered chunks until no file is left to read and none is
  // waiting.
  void compressOffered(deltapack::SpoolWriter& writer) {
    for (;;) {
      std::unique_lock<std::mutex> lock(jobsMutex_);
      jobsChanged_.wait(lock, [&] { return !jobs_.empty() || reading_ == 0 || stop_; });
      if (jobs_.empty() || stop_ || ctx_.done()) return;
      ChunkJob job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      if (compress(writer, job.id, std::string_view(job.bytes.data(), job.length))) return;
      lock.lock();
      spare_.push_back(std::move(job.bytes));
    }
  }

  // Of the files that fail, the first in the list is the one told.
  void noteFailure(size_t entry, Error err) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entry >= firstFailure_) return;
    firstFailure_ = entry;
    failure_ = std::move(err);
  }

  // Every id with two different chunks is met by whichever thread comes
  // second, so the smallest of them is the same in every run.
  void noteCollision(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!collision_ || id < *collision_) collision_ = id;
  }

  void setFatal(Error err) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!fatal_) fatal_ = std::move(err);
    }
    stopAll();
  }

  void stopAll() {
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      stop_ = true;
    }
    jobsChanged_.notify_all();
  }

  const Context& ctx_;
  const SourceFiles& files_;
  const ScanSettings& settings_;
  deltapack::FrameSpool& spool_;
  const std::vector<uint64_t> sizes_;
  const std::vector<size_t> order_;
  std::vector<ScannedFile> scans_;
  ChunkClaims claims_;

  std::atomic<size_t> next_{0};
  std::atomic<size_t> firstFailure_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<deltapack::SpooledFrame> frames_;
  std::map<size_t, PendingRead> digesting_;  // the threads' last reads still running
  std::optional<uint64_t> collision_;
  Error failure_;  // of the file firstFailure_ names
  Error fatal_;

  // Chunks of large files, offered by their readers to the threads that
  // have no file left to read.
  struct ChunkJob {
    uint64_t id;
    size_t length;
    util::PageBuffer bytes;
  };
  size_t maxJobs_ = 0;
  std::mutex jobsMutex_;
  std::condition_variable jobsChanged_;
  std::deque<ChunkJob> jobs_;
  std::vector<util::PageBuffer> spare_;
  size_t filling_ = 0;  // jobs being copied in
  size_t reading_ = 0;  // threads reading a file or about to
};

}  // namespace

Result<TreeScan> scanEntries(const Context& ctx, const SourceFiles& files, const ScanSettings& settings,
                             deltapack::FrameSpool& spool) {
  return TreeScanner(ctx, files, settings, spool).run();
}

Error finishReads(const Context& ctx, const SourceFiles& files, const ScanSettings& settings, TreeScan& scan) {
  if (Error err = ctx.err()) return err;
  for (auto& [entry, pending] : scan.digesting) {
    Result<FileScan> done = pending.read.finish(settings.identities, blockVisitorFor(settings, entry));
    if (!done) {
      if (Error err = ctx.err()) return err;
      return errorf("failed to read file %s: %w", files.name(entry), done.error());
    }
    scan.files[entry] = keptOf(*done);
  }
  scan.digesting.clear();
  return Error();
}

}  // namespace qh::packer::delta
