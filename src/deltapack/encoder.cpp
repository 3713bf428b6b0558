#include "deltapack/encoder.h"

#define ZSTD_STATIC_LINKING_ONLY  // for ZSTD_c_literalCompressionMode and ZSTD_c_maxBlockSize
#include <zstd.h>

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

ZSTD_CCtx* cctx(void* p) { return static_cast<ZSTD_CCtx*>(p); }

Error zstdError(size_t code) { return newError(ZSTD_getErrorName(code)); }

Error configure(ZSTD_CCtx* c, bool fast) {
  const std::pair<ZSTD_cParameter, int> fastSettings[] = {
      {ZSTD_c_compressionLevel, kFastLevel},
      {ZSTD_c_windowLog, kFastWindowLog},
      {ZSTD_c_maxBlockSize, kFastMaxBlock},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_nbWorkers, 0},
  };
  const std::pair<ZSTD_cParameter, int> bestSettings[] = {
      {ZSTD_c_compressionLevel, kBestLevel},
      {ZSTD_c_windowLog, kBestWindowLog},
      {ZSTD_c_maxBlockSize, kBestMaxBlock},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_nbWorkers, 0},
      {ZSTD_c_literalCompressionMode, ZSTD_ps_enable},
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

Result<size_t> Encoder::compressTo(std::string_view data, char* out, size_t capacity) {
  const size_t written = ZSTD_compress2(cctx(cctx_), out, capacity, data.data(), data.size());
  if (ZSTD_isError(written)) return zstdError(written);
  return written;
}

size_t Encoder::bound(size_t size) { return ZSTD_compressBound(size); }

Error Encoder::close() {
  if (cctx_ == nullptr) return Error();
  const size_t rc = ZSTD_freeCCtx(cctx(std::exchange(cctx_, nullptr)));
  return ZSTD_isError(rc) ? zstdError(rc) : Error();
}

}  // namespace qh::deltapack
