#pragma once
// The chunk file: the distinct chunks as independently compressed Zstandard
// frames, back to back in ascending id order, with no header or trailer.
// Frames are compressed on a pool of workers (one encoder each) and written
// in id order through a bounded reorder window, so the file is the same for
// any number of workers and memory stays bounded by that number.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "deltapack/encoder.h"
#include "deltapack/manifest.h"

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
  // Replaces buffer with the raw bytes of the chunk. Called from several
  // workers at once.
  virtual Error read(uint64_t id, std::string& buffer) const = 0;
};

// Chunks held in memory, id to bytes.
class MemoryChunks : public ChunkSource {
 public:
  explicit MemoryChunks(std::map<uint64_t, std::string_view> chunks) : chunks_(std::move(chunks)) {}
  std::vector<uint64_t> ids() const override;
  Error read(uint64_t id, std::string& buffer) const override;

 private:
  std::map<uint64_t, std::string_view> chunks_;
};

// Receives the frames in file order, on one thread.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual Error write(std::string_view frame) = 0;
};

class ChunkFilePacker {
 public:
  ChunkFilePacker(ChunkFilePacker&&) noexcept = default;
  ChunkFilePacker& operator=(ChunkFilePacker&&) noexcept = default;

  int workers() const { return static_cast<int>(encoders_.size()); }

  // Compresses every chunk of source into sink in ascending id order and
  // fills Chunks, TotalSize and OriginalSize of manifest. A failed write
  // stops at once with "failed to write chunk %s: %w"; cancellation (checked
  // between chunks) returns the context's own error.
  Error writeChunksBin(const Context& ctx, const ChunkSource& source, FrameSink& sink, VersionManifest& manifest);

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
