#pragma once
// The chunk file made in two steps, so that each chunk is compressed as
// soon as its bytes are read: frames are set down in a spool in the order
// they are made, by any number of writers, and at the end copied from it
// into the chunk file in ascending id order. The spool is a file of its own
// beside the chunk file, removed as soon as it is made, so that it lives
// only as long as it is open and no run leaves it behind.

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "deltapack/encoder.h"
#include "deltapack/manifest.h"
#include "util/page_buffer.h"

namespace qh::deltapack {

// Receives the frames of the chunk file in order.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual Error write(std::string_view frame) = 0;
};

// One frame in the spool.
struct SpooledFrame {
  uint64_t Hash = 0;
  uint64_t Offset = 0;  // in the spool
  uint64_t Length = 0;
  uint64_t RawLength = 0;
};

class FrameSpool {
 public:
  FrameSpool() = default;
  FrameSpool(const FrameSpool&) = delete;
  FrameSpool& operator=(const FrameSpool&) = delete;

  // Makes the spool beside path, under a temporary name that is gone once
  // this returns.
  Error open(const std::string& beside);

  // Writes pieces one after another at a place of their own, safe from
  // several threads at once; returns where the first went.
  Result<uint64_t> append(std::vector<iovec> pieces);

  // Hands the frames to every sink in ascending id order (each id once),
  // each sink on a thread of its own, and fills Chunks, TotalSize and
  // OriginalSize of manifest. The frames are read from the spool into two
  // buffers of the copy's own, which every sink is handed: the copy holds
  // at most 32 MiB (of which only the pages filled are taken), or twice the
  // largest frame, whatever the size of the spool. A failed write stops
  // every sink at once with "failed to write chunk %s: %w"; cancellation
  // returns the context's own error. The spool's pages are given back as
  // their frames are read (see SpoolPages), so a spool is copied once.
  Error copyInIdOrder(const Context& ctx, std::vector<SpooledFrame> frames, const std::vector<FrameSink*>& sinks,
                      VersionManifest& manifest);

  // The bytes of the spool that hold data now, its holes left out (for
  // tests).
  uint64_t heldBytes() const;

 private:
  UniqueFd fd_;
  std::atomic<uint64_t> size_{0};
};

// One thread's way into the spool: frames are made in a buffer of its own
// and written out together once it is full, in ascending id order, so that
// the frames of one write that the copy takes together lie together.
class SpoolWriter {
 public:
  // ctx stops a compression under way.
  SpoolWriter(FrameSpool& spool, Encoder& encoder, Context ctx = Context())
      : spool_(spool), encoder_(encoder), ctx_(std::move(ctx)) {}

  // Makes room for the records of this many frames at once: a room of
  // records that grows step by step holds up to twice what it is filled
  // with, where one reserved ahead takes only the pages that are written.
  void expect(size_t frames) { frames_.reserve(frames); }
  // Compresses raw into a frame of chunk id.
  Error add(uint64_t id, std::string_view raw);
  // Writes out the frames still held.
  Error flush();
  // Every frame added, once flushed.
  std::vector<SpooledFrame> takeFrames() { return std::move(frames_); }

 private:
  FrameSpool& spool_;
  Encoder& encoder_;
  Context ctx_;
  util::PageBuffer buffer_;
  size_t used_ = 0;
  size_t held_ = 0;  // frames_ from this one on are in the buffer, Offset within it
  std::vector<SpooledFrame> frames_;
};

}  // namespace qh::deltapack
