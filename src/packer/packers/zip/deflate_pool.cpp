#include "packer/packers/zip/deflate_pool.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "packer/packers/zip/folder_cache.h"
#include "packer/packers/zip/piece_deflater.h"
#include "packer/packers/zip/read_feed.h"
#include "util/threads.h"

namespace qh::packer::zip {
namespace {

constexpr size_t kBatchesPerWorker = 4;
// Small files are deflated a batch at a time, so that a worker is not woken
// for every few kilobytes.
constexpr size_t kBatchBytes = 256 << 10;

constexpr uint32_t kNotShared = UINT32_MAX;

// A piece to deflate; there is one for every small file.
struct Job {
  uint64_t offset = 0;
  size_t length = 0;
  uint32_t source = 0;
  uint32_t shared = kNotShared;  // the file's entry among the shared files
  bool first = false;
  bool last = false;
};

uint64_t pieceCount(uint64_t size, size_t pieceSize) { return size == 0 ? 1 : (size + pieceSize - 1) / pieceSize; }

// A file of several pieces is opened once, by the worker that reaches one
// of its pieces first, and closed when its last piece has been read.
struct SharedFile {
  std::once_flag opened;
  UniqueFd fd;
  int openErrno = 0;
  std::atomic<size_t> unread{0};  // pieces
};

// Consecutive pieces deflated by one worker in one go.
struct Batch {
  size_t begin = 0;
  size_t end = 0;
};

struct PieceOutput {
  uint32_t crc = 0;
  size_t offset = 0;  // into the slot's data
  size_t length = 0;
};

// The output of one batch: the pieces done in order, up to the first that
// failed (err).
struct Slot {
  bool ready = false;
  std::string data;  // only grows, so it is not cleared again for every batch
  size_t used = 0;
  std::vector<PieceOutput> pieces;
  Error err;
};

std::vector<Job> cutIntoPieces(const std::vector<DeflateSource>& sources, size_t pieceSize) {
  uint64_t pieces = 0;
  for (const DeflateSource& source : sources) pieces += pieceCount(source.size, pieceSize);
  std::vector<Job> jobs;
  jobs.reserve(pieces);
  uint32_t shared = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    const uint64_t size = sources[i].size;
    const uint32_t index = size > pieceSize ? shared++ : kNotShared;
    uint64_t offset = 0;
    do {
      const auto length = static_cast<size_t>(std::min<uint64_t>(pieceSize, size - offset));
      jobs.push_back({offset, length, static_cast<uint32_t>(i), index, offset == 0, offset + length >= size});
      offset += length;
    } while (offset < size);
  }
  return jobs;
}

// The shared files of the jobs, each knowing how many pieces it has.
std::unique_ptr<SharedFile[]> sharedFiles(const std::vector<Job>& jobs) {
  size_t count = 0;
  for (const Job& job : jobs) count = job.shared == kNotShared ? count : job.shared + 1;
  auto files = std::make_unique<SharedFile[]>(count);
  for (const Job& job : jobs) {
    if (job.shared != kNotShared) ++files[job.shared].unread;
  }
  return files;
}

std::vector<Batch> batchPieces(const std::vector<Job>& jobs) {
  std::vector<Batch> batches;
  size_t bytes = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (batches.empty() || bytes >= kBatchBytes) {
      batches.push_back({i, i});
      bytes = 0;
    }
    batches.back().end = i + 1;
    bytes += jobs[i].length + 1;  // + 1: empty files count too
  }
  return batches;
}

// Reads exactly size bytes at offset; the count read (less at the end of
// the file), or -errno.
ssize_t readAt(int fd, char* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -errno;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Checks the open file against what the listing saw of it and reads the
// job's piece of it into input.
Error readPiece(int fd, const std::string& path, uint64_t size, const Job& job, const SourceIdentities* identities,
                std::string& input) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return pathError("stat", path, errno);
  if (identities) {
    if (Error err = identities->checkOpenedStat(path, st)) return err;
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
    return errorf("%s changed while it was being archived", path);
  }
  if (input.size() < job.length) input.resize(job.length);
  const ssize_t got = readAt(fd, input.data(), job.length, job.offset);
  if (got < 0) return pathError("read", path, static_cast<int>(-got));
  if (static_cast<size_t>(got) != job.length) return errorf("%s changed while it was being archived", path);
  return Error();
}

// What a worker keeps from one piece to the next.
struct WorkerState {
  explicit WorkerState(int level) : deflater(level) {}
  // The path of a source, made once for all the pieces of its file.
  const std::string& pathOf(size_t source, const SourcePath& paths) {
    if (source != pathSource) {
      path = paths(source);
      pathSource = source;
    }
    return path;
  }

  PieceDeflater deflater;
  FolderCache folders;
  std::string input;
  std::string path;
  size_t pathSource = SIZE_MAX;
};

// Reads the job's piece of its file, from the file opened once for all its
// pieces when it has several.
Error readJob(WorkerState& state, SharedFile* shared, const std::string& path, const DeflateSource& source,
              const Job& job, const SourceIdentities* identities) {
  if (!shared) {
    UniqueFd fd(state.folders.openFile(path));
    if (!fd.valid()) return pathError("open", path, errno);
    return readPiece(fd.get(), path, source.size, job, identities, state.input);
  }
  std::call_once(shared->opened, [&] {
    shared->fd.reset(state.folders.openFile(path));
    shared->openErrno = shared->fd.valid() ? 0 : errno;
  });
  if (shared->openErrno != 0) return pathError("open", path, shared->openErrno);
  if (Error err = readPiece(shared->fd.get(), path, source.size, job, identities, state.input)) return err;
  if (--shared->unread == 0) shared->fd.reset();
  return Error();
}

// Copies a file deflated from another read onto the slot's data.
void appendFed(const DeflatedFile& file, Slot& slot) {
  if (slot.data.size() < slot.used + file.data.size()) {
    slot.data.resize(std::max(slot.data.size() * 2, slot.used + file.data.size()));
  }
  std::copy(file.data.begin(), file.data.end(), slot.data.begin() + static_cast<std::ptrdiff_t>(slot.used));
  slot.pieces.push_back({file.crc, slot.used, file.data.size()});
  slot.used += file.data.size();
}

// Reads one piece and deflates it onto the slot's data; a file the feed
// has deflated already is taken from it instead.
Error deflatePiece(WorkerState& state, SharedFile* shared, const SourcePath& paths, const DeflateSource& source,
                   const Job& job, const SourceIdentities* identities, ReadFeed* feed, Slot& slot) {
  if (feed && feed->feeds(job.source)) {
    Result<std::optional<DeflatedFile>> fed = feed->take(job.source);
    if (!fed) return fed.error();
    if (*fed) {
      appendFed(**fed, slot);
      return Error();
    }
  }
  const std::string& path = state.pathOf(job.source, paths);
  if (Error err = readJob(state, shared, path, source, job, identities)) return err;
  const std::string& input = state.input;
  PieceDeflater& deflater = state.deflater;
  PieceOutput piece{static_cast<uint32_t>(::libdeflate_crc32(0, input.data(), job.length)), slot.used, 0};
  Error err = job.first && job.last ? deflater.deflateWhole(input.data(), job.length, slot.data, slot.used)
                                    : deflater.deflatePiece(input.data(), job.length, job.last, slot.data, slot.used);
  if (err) return err;
  piece.length = slot.used - piece.offset;
  slot.pieces.push_back(piece);
  return Error();
}

class Pipeline {
 public:
  Pipeline(const Context& ctx, const std::vector<DeflateSource>& sources, const SourcePath& pathOf,
           const DeflateTuning& tuning, const SourceIdentities* identities, ReadFeed* feed,
           const std::function<Error(const DeflatedPiece&)>& consume)
      : ctx_(ctx),
        sources_(sources),
        pathOf_(pathOf),
        tuning_(tuning),
        identities_(identities),
        feed_(feed),
        consume_(consume),
        jobs_(cutIntoPieces(sources, std::max<size_t>(tuning.pieceSize, 1))),
        batches_(batchPieces(jobs_)),
        shared_(sharedFiles(jobs_)) {}

  Error run() {
    if (batches_.empty()) return Error();
    const int cores = tuning_.workers > 0 ? tuning_.workers : util::availableCores();
    const int workers = static_cast<int>(std::min<size_t>(static_cast<size_t>(cores), batches_.size()));
    slots_.resize(static_cast<size_t>(workers) * kBatchesPerWorker);
    Error spawn = util::runOnThreads(
        workers + 1, [&](int index) { index == 0 ? consumeAll() : work(); }, [&] { stopAll(); });
    return result_ ? result_ : spawn;
  }

 private:
  void stopAll() {
    if (feed_) feed_->stop(newError("the archive stopped"));
    std::lock_guard lock(mutex_);
    stop_ = true;
    slotFree_.notify_all();
    pieceReady_.notify_all();
  }

  void deflateBatch(WorkerState& state, const Batch& batch, Slot& slot) {
    slot.used = 0;
    slot.pieces.clear();
    slot.err = feed_ ? feed_->settle(jobs_[batch.begin].source, jobs_[batch.end - 1].source + 1) : Error();
    for (size_t index = batch.begin; index < batch.end && !slot.err; ++index) {
      slot.err = ctx_.err();
      if (!slot.err) {
        const Job& job = jobs_[index];
        SharedFile* shared = job.shared == kNotShared ? nullptr : &shared_[job.shared];
        slot.err = deflatePiece(state, shared, pathOf_, sources_[job.source], job, identities_, feed_, slot);
      }
    }
  }

  void work() {
    // The archive's consumer, writer and digest each carry every worker's
    // output on alone, and the update package made beside the archive reads
    // a large file with its digest and chunk scan on one thread each: the
    // workers yield the cores to those, which would wait behind them else.
    util::lowerThreadPriority();
    WorkerState state(tuning_.level);
    for (;;) {
      size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        slotFree_.wait(lock, [&] { return stop_ || next_ >= batches_.size() || next_ < consumed_ + slots_.size(); });
        if (stop_ || next_ >= batches_.size()) break;
        index = next_++;
      }
      // The slot is ours alone until it is marked ready.
      Slot& slot = slots_[index % slots_.size()];
      if (!state.deflater.ready()) {
        slot.pieces.clear();
        slot.err = newError("failed to start deflate");
      } else {
        deflateBatch(state, batches_[index], slot);
      }
      {
        std::lock_guard lock(mutex_);
        slot.ready = true;
      }
      pieceReady_.notify_one();
    }
  }

  Error consumeBatch(const Batch& batch, const Slot& slot) {
    for (size_t k = 0; k < slot.pieces.size(); ++k) {
      const Job& job = jobs_[batch.begin + k];
      const PieceOutput& piece = slot.pieces[k];
      const std::string_view data(slot.data.data() + piece.offset, piece.length);
      if (Error err = consume_({job.source, job.first, job.last, piece.crc, job.length, data})) return err;
    }
    return slot.err;
  }

  void consumeAll() {
    for (size_t index = 0; index < batches_.size(); ++index) {
      Slot& slot = slots_[index % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        pieceReady_.wait(lock, [&] { return slot.ready || stop_; });
        if (!slot.ready) return;
      }
      if (Error err = consumeBatch(batches_[index], slot)) {
        result_ = err;
        stopAll();
        return;
      }
      {
        std::lock_guard lock(mutex_);
        slot.ready = false;
        ++consumed_;
      }
      // Every waiting worker re-checks: one may take the freed slot, and
      // once all batches are taken the others must see that and finish.
      slotFree_.notify_all();
    }
  }

  const Context& ctx_;
  const std::vector<DeflateSource>& sources_;
  const SourcePath& pathOf_;
  const DeflateTuning& tuning_;
  const SourceIdentities* identities_;
  ReadFeed* const feed_;
  const std::function<Error(const DeflatedPiece&)>& consume_;
  const std::vector<Job> jobs_;
  const std::vector<Batch> batches_;
  const std::unique_ptr<SharedFile[]> shared_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable slotFree_, pieceReady_;
  size_t next_ = 0;
  size_t consumed_ = 0;
  bool stop_ = false;
  Error result_;
};

}  // namespace

Error deflateInOrder(const Context& ctx, const std::vector<DeflateSource>& sources, const SourcePath& pathOf,
                     const DeflateTuning& tuning, const std::function<Error(const DeflatedPiece&)>& consume,
                     const SourceIdentities* identities, ReadFeed* feed) {
  return Pipeline(ctx, sources, pathOf, tuning, identities, feed, consume).run();
}

}  // namespace qh::packer::zip
