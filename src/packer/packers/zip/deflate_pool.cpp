#include "packer/packers/zip/deflate_pool.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/format.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "util/threads.h"

namespace qh::packer::zip {
namespace {

constexpr size_t kDictionarySize = 32 << 10;
constexpr size_t kBatchesPerWorker = 4;
// Small files are deflated a batch at a time, so that a worker is not woken
// for every few kilobytes.
constexpr size_t kBatchBytes = 256 << 10;

struct Job {
  size_t source = 0;
  uint64_t offset = 0;
  size_t length = 0;
  bool first = false;
  bool last = false;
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

// A worker's compressors: a file that is one piece is deflated whole by
// libdeflate, which is about twice as fast as zlib at a smaller size; the
// pieces of a larger file need zlib, which can prime a piece with the input
// before it and end it on a byte boundary.
struct Compressors {
  z_stream z{};
  bool zlibReady = false;
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> whole{nullptr,
                                                                                      &libdeflate_free_compressor};

  explicit Compressors(int level) {
    zlibReady = ::deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    whole.reset(libdeflate_alloc_compressor(level));
  }
  ~Compressors() {
    if (zlibReady) ::deflateEnd(&z);
  }
  Compressors(const Compressors&) = delete;
  Compressors& operator=(const Compressors&) = delete;
  bool ready() const { return zlibReady && whole; }
};

std::vector<Job> cutIntoPieces(const std::vector<DeflateSource>& sources, size_t pieceSize) {
  std::vector<Job> jobs;
  for (size_t i = 0; i < sources.size(); ++i) {
    const uint64_t size = sources[i].size;
    uint64_t offset = 0;
    do {
      const auto length = static_cast<size_t>(std::min<uint64_t>(pieceSize, size - offset));
      jobs.push_back({i, offset, length, offset == 0, offset + length >= size});
      offset += length;
    } while (offset < size);
  }
  return jobs;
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

// Grows out to hold at least bound bytes after its first used ones.
void makeRoom(std::string& out, size_t used, size_t bound) {
  if (out.size() < used + bound) out.resize(std::max(out.size() * 2, used + bound));
}

// Deflates input into out after its first used bytes, growing it as needed.
Error deflateStream(z_stream& z, const char* input, size_t length, bool last, std::string& out, size_t& used) {
  makeRoom(out, used, ::deflateBound(&z, length) + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input));
  z.avail_in = static_cast<uInt>(length);
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    z.avail_out = static_cast<uInt>(out.size() - used);
    const int rc = ::deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    used = out.size() - z.avail_out;
    if (rc == Z_STREAM_ERROR) return newError("deflate failed");
    if (last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out > 0)) break;
    if (z.avail_out == 0) out.resize(out.size() * 2);
  }
  return Error();
}

// Deflates a whole file at once onto the slot's data.
Error deflateWhole(libdeflate_compressor* compressor, const char* input, size_t length, std::string& out,
                   size_t& used) {
  const size_t bound = ::libdeflate_deflate_compress_bound(compressor, length);
  makeRoom(out, used, bound);
  const size_t written = ::libdeflate_deflate_compress(compressor, input, length, out.data() + used, bound);
  if (written == 0) return newError("deflate failed");
  used += written;
  return Error();
}

// Reads one piece (with the input before it as the dictionary) and
// deflates it onto the slot's data.
Error deflatePiece(Compressors& compressors, const DeflateSource& source, const Job& job,
                   const SourceIdentities* identities, std::string& input, Slot& slot) {
  const std::string& path = *source.path;
  // O_NONBLOCK: a named pipe put in the file's place must not hang the
  // open; reads of a regular file are not affected by it.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return pathError("stat", path, errno);
  if (identities) {
    if (Error err = identities->checkOpenedStat(path, st)) return err;
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != source.size) {
    return errorf("%s changed while it was being archived", path);
  }
  const size_t dictionary = job.first ? 0 : static_cast<size_t>(std::min<uint64_t>(kDictionarySize, job.offset));
  const size_t wanted = dictionary + job.length;
  if (input.size() < wanted) input.resize(wanted);
  const ssize_t got = readAt(fd.get(), input.data(), wanted, job.offset - dictionary);
  if (got < 0) return pathError("read", path, static_cast<int>(-got));
  if (static_cast<size_t>(got) != wanted) return errorf("%s changed while it was being archived", path);
  const char* data = input.data() + dictionary;
  PieceOutput piece{static_cast<uint32_t>(::libdeflate_crc32(0, data, job.length)), slot.used, 0};
  if (job.first && job.last) {
    if (Error err = deflateWhole(compressors.whole.get(), data, job.length, slot.data, slot.used)) return err;
  } else {
    z_stream& z = compressors.z;
    if (::deflateReset(&z) != Z_OK) return newError("deflate failed");
    if (dictionary > 0 && ::deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(input.data()),
                                                 static_cast<uInt>(dictionary)) != Z_OK) {
      return newError("deflate failed");
    }
    if (Error err = deflateStream(z, data, job.length, job.last, slot.data, slot.used)) return err;
  }
  piece.length = slot.used - piece.offset;
  slot.pieces.push_back(piece);
  return Error();
}

class Pipeline {
 public:
  Pipeline(const Context& ctx, const std::vector<DeflateSource>& sources, const DeflateTuning& tuning,
           const SourceIdentities* identities, const std::function<Error(const DeflatedPiece&)>& consume)
      : ctx_(ctx),
        sources_(sources),
        tuning_(tuning),
        identities_(identities),
        consume_(consume),
        jobs_(cutIntoPieces(sources, std::max<size_t>(tuning.pieceSize, 1))),
        batches_(batchPieces(jobs_)) {}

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
    std::lock_guard lock(mutex_);
    stop_ = true;
    slotFree_.notify_all();
    pieceReady_.notify_all();
  }

  void deflateBatch(Compressors& compressors, const Batch& batch, std::string& input, Slot& slot) {
    slot.used = 0;
    slot.pieces.clear();
    slot.err = Error();
    for (size_t index = batch.begin; index < batch.end && !slot.err; ++index) {
      slot.err = ctx_.err();
      if (!slot.err) {
        slot.err = deflatePiece(compressors, sources_[jobs_[index].source], jobs_[index], identities_, input, slot);
      }
    }
  }

  void work() {
    Compressors compressors(tuning_.level);
    std::string input;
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
      if (!compressors.ready()) {
        slot.pieces.clear();
        slot.err = newError("failed to start deflate");
      } else {
        deflateBatch(compressors, batches_[index], input, slot);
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
  const DeflateTuning& tuning_;
  const SourceIdentities* identities_;
  const std::function<Error(const DeflatedPiece&)>& consume_;
  const std::vector<Job> jobs_;
  const std::vector<Batch> batches_;
  std::vector<Slot> slots_;
  std::mutex mutex_;
  std::condition_variable slotFree_, pieceReady_;
  size_t next_ = 0;
  size_t consumed_ = 0;
  bool stop_ = false;
  Error result_;
};

}  // namespace

Error deflateInOrder(const Context& ctx, const std::vector<DeflateSource>& sources, const DeflateTuning& tuning,
                     const std::function<Error(const DeflatedPiece&)>& consume, const SourceIdentities* identities) {
  return Pipeline(ctx, sources, tuning, identities, consume).run();
}

}  // namespace qh::packer::zip
