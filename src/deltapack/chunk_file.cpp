#include "deltapack/chunk_file.h"

#include <algorithm>
#include <condition_variable>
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

Error MemoryChunks::read(uint64_t id, std::string& buffer) const {
  auto it = chunks_.find(id);
  if (it == chunks_.end()) return errorf("chunk %s is unknown", hashToString(id));
  buffer.assign(it->second);
  return Error();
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

// Workers claim chunks in id order, but never further ahead of the writer
// than the window, and compress each into the window slot of its position.
// The writer takes the slots in order. A slot is reused only after it has
// been written, so at most `window` frames are held at any time.
class FramePipeline {
 public:
  FramePipeline(const Context& ctx, const ChunkSource& source, std::vector<Encoder>& encoders,
                std::vector<uint64_t> ids)
      : ctx_(ctx), source_(source), encoders_(encoders), ids_(std::move(ids)), slots_(2 * encoders.size()) {}

  Error run(FrameSink& sink, VersionManifest& manifest) {
    const int workers = static_cast<int>(encoders_.size());
    Error spawn = util::runOnThreads(
        workers + 1,
        [&](int index) {
          if (index == workers) {
            writeAll(sink, manifest);
          } else {
            compressLoop(encoders_[index]);
          }
        },
        [&] { fail(newError("stopped")); });
    return spawn ? spawn : failure_;
  }

 private:
  struct Slot {
    std::string frame;
    int64_t rawLength = 0;
    bool ready = false;
  };

  void fail(Error err) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = std::move(err);
    changed_.notify_all();
  }

  // The next position to compress, or false when there is none or the run failed.
  bool claim(size_t& position) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || nextClaim_ >= ids_.size() || nextClaim_ < nextWrite_ + slots_.size(); });
    if (failure_ || nextClaim_ >= ids_.size()) return false;
    position = nextClaim_++;
    return true;
  }

  void compressLoop(Encoder& encoder) {
    std::string raw;
    size_t position = 0;
    while (claim(position)) {
      if (Error err = ctx_.err()) return fail(err);
      const uint64_t id = ids_[position];
      if (Error err = source_.read(id, raw)) return fail(err);
      Slot& slot = slots_[position % slots_.size()];
      if (Error err = encoder.compress(raw, slot.frame)) {
        return fail(errorf("failed to compress chunk %s: %w", hashToString(id), err));
      }
      slot.rawLength = static_cast<int64_t>(raw.size());
      std::lock_guard<std::mutex> lock(mutex_);
      slot.ready = true;
      changed_.notify_all();
    }
  }

  // Waits for the slot of position; false when the run failed first.
  bool awaitSlot(size_t position) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || slots_[position % slots_.size()].ready; });
    return !failure_;
  }

  void release(size_t position) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[position % slots_.size()].ready = false;
    ++nextWrite_;
    changed_.notify_all();
  }

  void writeAll(FrameSink& sink, VersionManifest& manifest) {
    int64_t offset = 0;
    int64_t raw = 0;
    for (size_t position = 0; position < ids_.size(); ++position) {
      if (!awaitSlot(position)) return;
      if (Error err = ctx_.err()) return fail(err);
      const uint64_t id = ids_[position];
      const Slot& slot = slots_[position % slots_.size()];
      const std::string key = hashToString(id);
      if (Error err = sink.write(slot.frame)) return fail(errorf("failed to write chunk %s: %w", key, err));
      const auto length = static_cast<int64_t>(slot.frame.size());
      manifest.Chunks[key] = ChunkLocation{id, offset, length, slot.rawLength};
      offset += length;
      raw += slot.rawLength;
      release(position);
    }
    manifest.TotalSize = offset;
    manifest.OriginalSize = raw;
  }

  const Context& ctx_;
  const ChunkSource& source_;
  std::vector<Encoder>& encoders_;
  const std::vector<uint64_t> ids_;
  std::vector<Slot> slots_;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t nextClaim_ = 0;
  size_t nextWrite_ = 0;
  Error failure_;
};

}  // namespace

Error ChunkFilePacker::writeChunksBin(const Context& ctx, const ChunkSource& source, FrameSink& sink,
                             VersionManifest& manifest) {
  if (encoders_.empty()) return newError("chunk packer is closed");
  std::vector<uint64_t> ids = source.ids();
  std::sort(ids.begin(), ids.end());
  manifest.Chunks.clear();
  FramePipeline pipeline(ctx, source, encoders_, std::move(ids));
  return pipeline.run(sink, manifest);
}

}  // namespace qh::deltapack
