#include "deltapack/encoder.h"

#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_c_literalCompressionMode, ZSTD_c_maxBlockSize, stable buffers
#include <zstd.h>
#include <zstd_errors.h>

#include <utility>

#include "base/format.h"

namespace qh::deltapack {
namespace {

constexpr int kFastLevel = 1;
constexpr int kFastWindowLog = 22;  // 4 MiB
constexpr int kFastMaxBlock = 64 * 1024;
constexpr int kBestLevel = 19;
constexpr int kBestWindowLog = 23;  // 8 MiB
constexpr int kBestMaxBlock = 128 * 1024;

// How much of a chunk is compressed between two looks at the cancellation:
// one block of the best level.
constexpr size_t kFeedSize = kBestMaxBlock;

ZSTD_CCtx* cctx(void* p) { return static_cast<ZSTD_CCtx*>(p); }

Error zstdError(size_t code) { return newError(ZSTD_getErrorName(code)); }

// Drops the frame under way, so that the next one starts afresh.
Error abandonFrame(ZSTD_CCtx* c, Error err) {
  ZSTD_CCtx_reset(c, ZSTD_reset_session_only);
  return err;
}

Error configure(ZSTD_CCtx* c, bool fast) {
  const std::pair<ZSTD_cParameter, int> fastSettings[] = {
      {ZSTD_c_compressionLevel, kFastLevel},
      {ZSTD_c_windowLog, kFastWindowLog},
      {ZSTD_c_maxBlockSize, kFastMaxBlock},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_nbWorkers, 0},
      {ZSTD_c_stableInBuffer, 1},
      {ZSTD_c_stableOutBuffer, 1},
  };
  const std::pair<ZSTD_cParameter, int> bestSettings[] = {
      {ZSTD_c_compressionLevel, kBestLevel},
      {ZSTD_c_windowLog, kBestWindowLog},
      {ZSTD_c_maxBlockSize, kBestMaxBlock},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_nbWorkers, 0},
      {ZSTD_c_literalCompressionMode, ZSTD_ps_enable},
      {ZSTD_c_stableInBuffer, 1},
      {ZSTD_c_stableOutBuffer, 1},
  };
  auto apply = [c](const auto& settings) -> Error {
    for (const auto& [parameter, value] : settings) {
      const size_t rc = ZSTD_CCtx_setParameter(c, parameter, value);
      if (ZSTD_isError(rc)) return zstdError(rc);
    }
    return Error();
  };
  return fast ? apply(fastSettings) : apply(bestSettings);
}

}  // namespace

Result<Encoder> Encoder::create(bool fast) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  if (c == nullptr) return errorf("failed to create zstd encoder: %w", newError("out of memory"));
  if (Error err = configure(c, fast)) {
    ZSTD_freeCCtx(c);
    return errorf("failed to create zstd encoder: %w", err);
  }
  return Encoder(c);
}

Encoder::Encoder(Encoder&& other) noexcept : cctx_(std::exchange(other.cctx_, nullptr)) {}

Encoder& Encoder::operator=(Encoder&& other) noexcept {
  if (this != &other) {
    (void)close();
    cctx_ = std::exchange(other.cctx_, nullptr);
  }
  return *this;
}

Encoder::~Encoder() { (void)close(); }

Result<size_t> Encoder::compressTo(std::string_view data, char* out, size_t capacity, const Context& ctx) {
  ZSTD_CCtx* c = cctx(cctx_);
  // Fed a block at a time from data, where it stays (the stable input
  // buffer), the frame is the one a single call makes: the same blocks, and
  // the size known from the start. The last block waits for the end, so that
  // it is the one marked last.
  size_t rc = ZSTD_CCtx_setPledgedSrcSize(c, data.size());
  if (ZSTD_isError(rc)) return zstdError(rc);
  ZSTD_inBuffer in{data.data(), 0, 0};
  ZSTD_outBuffer frame{out, capacity, 0};
  for (bool last = false; !last;) {
    if (Error err = ctx.err()) return abandonFrame(c, err);
    last = data.size() - in.size <= kFeedSize;
    in.size = last ? data.size() : in.size + kFeedSize;
    rc = ZSTD_compressStream2(c, &frame, &in, last ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(rc)) return abandonFrame(c, zstdError(rc));
    if (last && rc != 0) return abandonFrame(c, newError(ZSTD_getErrorString(ZSTD_error_dstSize_tooSmall)));
  }
  return frame.pos;
}

size_t Encoder::bound(size_t size) { return ZSTD_compressBound(size); }

Error Encoder::close() {
  if (cctx_ == nullptr) return Error();
  const size_t rc = ZSTD_freeCCtx(cctx(std::exchange(cctx_, nullptr)));
  return ZSTD_isError(rc) ? zstdError(rc) : Error();
}

}  // namespace qh::deltapack
