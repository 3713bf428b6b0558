#pragma once
// The chunk file: the distinct chunks as independently compressed Zstandard
// frames, back to back in ascending id order, with no header or trailer.
// Frames are compressed on a pool of workers (one encoder each) and handed
// over in id order through a bounded reorder window, so the file is the same
// for any number of workers and memory stays bounded by that number. Small
// chunks go to the workers in batches of consecutive ids, so that a worker
// is not woken for every few kilobytes.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "deltapack/encoder.h"
#include "deltapack/manifest.h"
#include "util/page_buffer.h"

namespace qh::deltapack {

struct PackerOptions {
  bool Fast = false;  // fastest compression instead of the best
  int Workers = 0;    // compression workers; 0 means one per available core
};

// Where the raw bytes of the distinct chunks come from.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  // Every distinct id once, in any order.
  virtual std::vector<uint64_t> ids() const = 0;
  // The number of raw bytes of the chunk; 0 for an unknown id.
  virtual uint64_t length(uint64_t id) const = 0;
  // The raw bytes of the chunk: a view into scratch, which the source may
  // grow, or into memory of the source's own. Called from several workers
  // at once, each with its own scratch.
  virtual Result<std::string_view> read(uint64_t id, util::PageBuffer& scratch) const = 0;
};

// Chunks held in memory, id to bytes.
class MemoryChunks : public ChunkSource {
 public:
  explicit MemoryChunks(std::map<uint64_t, std::string_view> chunks) : chunks_(std::move(chunks)) {}
  std::vector<uint64_t> ids() const override;
  uint64_t length(uint64_t id) const override;
  Result<std::string_view> read(uint64_t id, util::PageBuffer& scratch) const override;

 private:
  std::map<uint64_t, std::string_view> chunks_;
};

// Receives the frames in file order, on a thread of its own.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual Error write(std::string_view frame) = 0;
};

// Work that the compression workers take up while the window is full, a
// short piece at a time, so that it never keeps a frame waiting for long.
// Each worker has a share of its own.
class IdleWork {
 public:
  virtual ~IdleWork() = default;
  // Does the next piece of the worker's share; false once the share is done
  // (or has failed: the work reports its failures itself). A worker finishes
  // its share before writeChunksBin returns, unless the run fails.
  virtual bool runPiece(int worker) = 0;
};

class ChunkFilePacker {
 public:
  ChunkFilePacker(ChunkFilePacker&&) noexcept = default;
  ChunkFilePacker& operator=(ChunkFilePacker&&) noexcept = default;

  int workers() const { return static_cast<int>(encoders_.size()); }

  // Compresses every chunk of source in ascending id order, hands each frame
  // to every sink (a sink that is slower than the others holds the window
  // back, so a writer and a digest of the same bytes run side by side), and
  // fills Chunks, TotalSize and OriginalSize of manifest. idle, when given,
  // has one share per worker. A failed write stops at once with "failed to
  // write chunk %s: %w"; cancellation (checked between chunks) returns the
  // context's own error.
  Error writeChunksBin(const Context& ctx, const ChunkSource& source, const std::vector<FrameSink*>& sinks,
                       VersionManifest& manifest, IdleWork* idle = nullptr);

  // Releases the encoders; returns the first error.
  Error close();

 private:
  friend Result<ChunkFilePacker> newPackerWithOptions(const PackerOptions* options);
  explicit ChunkFilePacker(std::vector<Encoder> encoders) : encoders_(std::move(encoders)) {}
  std::vector<Encoder> encoders_;
};

// Absent options give the best compression and one worker per core.
Result<ChunkFilePacker> newPackerWithOptions(const PackerOptions* options);

}  // namespace qh::deltapack
