#pragma once
// A Zstandard encoder for chunk frames: one complete frame per call, with its
// content checksum, no dictionary and no threads of its own. Fast is level 1
// with a 4 MiB window and blocks of at most 64 KiB; best is level 19 with an
// 8 MiB window, blocks of at most 128 KiB and every literal entropy-coded.

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace qh::deltapack {

class Encoder {
 public:
  // "failed to create zstd encoder: %w" when the context cannot be made.
  static Result<Encoder> create(bool fast);

  Encoder(Encoder&& other) noexcept;
  Encoder& operator=(Encoder&& other) noexcept;
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder();

  // Compresses data into one frame at out, which holds at least
  // bound(data.size()) bytes, and returns the frame's size. A chunk at the
  // best level takes seconds, so ctx is checked after every block: once it
  // is done the frame is dropped and its error returned.
  Result<size_t> compressTo(std::string_view data, char* out, size_t capacity, const Context& ctx = Context());
  // The largest frame that data of size bytes can take.
  static size_t bound(size_t size);

  // Releases the context; the encoder is unusable afterwards.
  Error close();

 private:
  explicit Encoder(void* cctx) : cctx_(cctx) {}
  void* cctx_ = nullptr;
};

}  // namespace qh::deltapack
