#include "deltapack/chunk_file.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/format.h"
#include "deltapack/chunk_hash.h"
#include "util/threads.h"

namespace qh::deltapack {

std::vector<uint64_t> MemoryChunks::ids() const {
  std::vector<uint64_t> ids;
  ids.reserve(chunks_.size());
  for (const auto& entry : chunks_) ids.push_back(entry.first);
  return ids;
}

uint64_t MemoryChunks::length(uint64_t id) const {
  auto it = chunks_.find(id);
  return it == chunks_.end() ? 0 : it->second.size();
}

Result<std::string_view> MemoryChunks::read(uint64_t id, util::PageBuffer&) const {
  auto it = chunks_.find(id);
  if (it == chunks_.end()) return errorf("chunk %s is unknown", hashToString(id));
  return it->second;
}

Result<ChunkFilePacker> newPackerWithOptions(const PackerOptions* options) {
  const bool fast = options != nullptr && options->Fast;
  const int workers = options != nullptr && options->Workers > 0 ? options->Workers : util::availableCores();
  std::vector<Encoder> encoders;
  encoders.reserve(workers);
  for (int i = 0; i < workers; ++i) {
    Result<Encoder> encoder = Encoder::create(fast);
    if (!encoder) return encoder.error();
    encoders.push_back(std::move(*encoder));
  }
  return ChunkFilePacker(std::move(encoders));
}

Error ChunkFilePacker::close() {
  Error first;
  for (Encoder& encoder : encoders_) {
    Error err = encoder.close();
    if (err && !first) first = err;
  }
  encoders_.clear();
  return first;
}

namespace {

// Batches held per worker. Compression times vary with the content, and the
// slack lets the sinks run on while the batch at the head of the window is
// still being made.
constexpr size_t kWindowPerWorker = 4;
// A batch closes once it holds this many raw bytes, so a chunk of at least
// this size is a batch of its own.
constexpr uint64_t kBatchBytes = 256 << 10;

// Consecutive positions compressed by one worker in one go.
struct Batch {
  size_t begin = 0;
  size_t end = 0;
  size_t bound = 0;  // the largest size its frames can take together
};

std::vector<Batch> batchChunks(const ChunkSource& source, const std::vector<uint64_t>& ids) {
  std::vector<Batch> batches;
  uint64_t bytes = kBatchBytes;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (bytes >= kBatchBytes) {
      batches.push_back({i, i, 0});
      bytes = 0;
    }
    const uint64_t length = source.length(ids[i]);
    batches.back().end = i + 1;
    batches.back().bound += Encoder::bound(static_cast<size_t>(length));
    bytes += length;
  }
  return batches;
}

// Workers claim batches in id order, but never further ahead of the slowest
// sink than the window, and compress each into the window slot of its
// place; while the window is full they take up their share of the idle
// work. Every sink takes the slots in order on its own thread. A slot is
// reused only after every sink has taken it, so at most `window` batches are
// held at any time.
class FramePipeline {
 public:
  FramePipeline(const Context& ctx, const ChunkSource& source, std::vector<Encoder>& encoders,
                std::vector<uint64_t> ids, const std::vector<FrameSink*>& sinks, IdleWork* idle)
      : ctx_(ctx),
        source_(source),
        encoders_(encoders),
        ids_(std::move(ids)),
        batches_(batchChunks(source, ids_)),
        sinks_(sinks),
        idle_(idle),
        slots_(kWindowPerWorker * encoders.size()),
        taken_(sinks.size(), 0) {}

  Error run(VersionManifest& manifest) {
    const int workers = static_cast<int>(encoders_.size());
    Error spawn = util::runOnThreads(
        workers + static_cast<int>(sinks_.size()),
        [&](int index) {
          if (index < workers) {
            workLoop(index);
          } else {
            drain(static_cast<size_t>(index - workers), manifest);
          }
        },
        [&] { fail(newError("stopped")); });
    return spawn ? spawn : failure_;
  }

 private:
  static constexpr size_t kEmpty = SIZE_MAX;

  struct Frame {
    size_t offset = 0;  // in the slot's buffer
    size_t length = 0;
    int64_t rawLength = 0;
  };

  struct Slot {
    util::PageBuffer buffer;
    std::vector<Frame> frames;  // one per position of the batch
    size_t batch = kEmpty;      // whose frames the slot holds, once compressed
  };

  void fail(Error err) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = std::move(err);
    roomMade_.notify_all();
    frameReady_.notify_all();
  }

  // The batch up to which every sink has taken its frames.
  size_t slowestSink() const { return *std::min_element(taken_.begin(), taken_.end()); }

  enum class Task { compress, idle, stop };

  // What a worker does next: compress the next batch when the window has
  // room, else a piece of its idle work while it has some, else wait.
  Task next(size_t& batch, bool idleLeft) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto canClaim = [&] { return nextClaim_ < batches_.size() && nextClaim_ < slowestSink() + slots_.size(); };
    if (!idleLeft) roomMade_.wait(lock, [&] { return failure_ || nextClaim_ >= batches_.size() || canClaim(); });
    if (failure_) return Task::stop;
    if (canClaim()) {
      batch = nextClaim_++;
      // Workers that wait for room can stop once nothing is left to claim.
      if (nextClaim_ == batches_.size()) roomMade_.notify_all();
      return Task::compress;
    }
    return idleLeft ? Task::idle : Task::stop;
  }

  void workLoop(int worker) {
    Encoder& encoder = encoders_[static_cast<size_t>(worker)];
    util::PageBuffer scratch;
    size_t batch = 0;
    bool idleLeft = idle_ != nullptr;
    for (;;) {
      switch (next(batch, idleLeft)) {
        case Task::stop:
          return;
        case Task::idle:
          idleLeft = idle_->runPiece(worker);
          break;
        case Task::compress:
          if (Error err = compressBatch(encoder, batch, scratch)) return fail(err);
          break;
      }
    }
  }

  // The slot is the worker's alone until its batch is set.
  Error compressBatch(Encoder& encoder, size_t index, util::PageBuffer& scratch) {
    const Batch& batch = batches_[index];
    Slot& slot = slots_[index % slots_.size()];
    if (!slot.buffer.reserve(batch.bound)) return newError("out of memory for compressed frames");
    slot.frames.clear();
    size_t used = 0;
    for (size_t position = batch.begin; position < batch.end; ++position) {
      if (Error err = compressOne(encoder, ids_[position], scratch, slot, used)) return err;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    slot.batch = index;
    frameReady_.notify_all();
    return Error();
  }

  Error compressOne(Encoder& encoder, uint64_t id, util::PageBuffer& scratch, Slot& slot, size_t& used) {
    if (Error err = ctx_.err()) return err;
    Result<std::string_view> raw = source_.read(id, scratch);
    if (!raw) return raw.error();
    const size_t room = slot.buffer.capacity() - used;
    if (Encoder::bound(raw->size()) > room) return errorf("chunk %s is larger than listed", hashToString(id));
    Result<size_t> written = encoder.compressTo(*raw, slot.buffer.data() + used, room);
    if (!written) return errorf("failed to compress chunk %s: %w", hashToString(id), written.error());
    slot.frames.push_back({used, *written, static_cast<int64_t>(raw->size())});
    used += *written;
    return Error();
  }

  // Waits for the frames of batch; false when the run failed first.
  bool await(size_t batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    frameReady_.wait(lock, [&] { return failure_ || slots_[batch % slots_.size()].batch == batch; });
    return !failure_;
  }

  // A slot is free again once the slowest sink has taken it.
  void taken(size_t sink, size_t batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t before = slowestSink();
    taken_[sink] = batch + 1;
    if (slowestSink() > before) roomMade_.notify_one();
  }

  // Hands every frame to one sink in order; the first sink also records
  // where each frame lies.
  void drain(size_t sink, VersionManifest& manifest) {
    int64_t offset = 0;
    int64_t raw = 0;
    for (size_t index = 0; index < batches_.size(); ++index) {
      if (!await(index)) return;
      if (Error err = ctx_.err()) return fail(err);
      const Slot& slot = slots_[index % slots_.size()];
      for (size_t k = 0; k < slot.frames.size(); ++k) {
        const uint64_t id = ids_[batches_[index].begin + k];
        const Frame& frame = slot.frames[k];
        if (Error err = sinks_[sink]->write(std::string_view(slot.buffer.data() + frame.offset, frame.length))) {
          return fail(errorf("failed to write chunk %s: %w", hashToString(id), err));
        }
        const auto length = static_cast<int64_t>(frame.length);
        if (sink == 0) manifest.Chunks[hashToString(id)] = ChunkLocation{id, offset, length, frame.rawLength};
        offset += length;
        raw += frame.rawLength;
      }
      taken(sink, index);
    }
    if (sink == 0) {
      manifest.TotalSize = offset;
      manifest.OriginalSize = raw;
    }
  }

  const Context& ctx_;
  const ChunkSource& source_;
  std::vector<Encoder>& encoders_;
  const std::vector<uint64_t> ids_;
  const std::vector<Batch> batches_;
  const std::vector<FrameSink*>& sinks_;
  IdleWork* idle_;
  std::vector<Slot> slots_;

  std::mutex mutex_;
  std::condition_variable roomMade_;    // compressors wait for a free slot
  std::condition_variable frameReady_;  // sinks wait for the next batch
  size_t nextClaim_ = 0;
  std::vector<size_t> taken_;  // per sink, the batches it has taken
  Error failure_;
};

}  // namespace

Error ChunkFilePacker::writeChunksBin(const Context& ctx, const ChunkSource& source,
                                      const std::vector<FrameSink*>& sinks, VersionManifest& manifest, IdleWork* idle) {
  if (encoders_.empty()) return newError("chunk packer is closed");
  if (sinks.empty()) return newError("no sink for the chunk file");
  std::vector<uint64_t> ids = source.ids();
  std::sort(ids.begin(), ids.end());
  manifest.Chunks.clear();
  FramePipeline pipeline(ctx, source, encoders_, std::move(ids), sinks, idle);
  return pipeline.run(manifest);
}

}  // namespace qh::deltapack
