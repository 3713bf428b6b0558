#pragma once
// Finds, from the bytes alone, a piece that deflating would not make
// smaller, so that it is stored without being deflated first.
//
// The piece is looked at in probes of a fixed size from its start. A probe
// whose bytes are spread evenly over all byte values is tried with a fast
// compressor; the piece is stored when every probe is such a one and the
// compressor shrinks none. The look ends at the first probe that fails, so
// a piece with text in it costs little. Only the bytes decide, never the
// thread or the run, so the archive stays the same for any worker count.

#include <cstddef>
#include <vector>

#include "base/error.h"
#include "deltapack/encoder.h"

namespace qh::packer::zip {

class ShrinkCheck {
 public:
  static constexpr size_t kProbeSize = 64 << 10;

  static Result<ShrinkCheck> create();

  // Whether no probe of input would shrink (false for an empty input).
  Result<bool> wouldNotShrink(const char* input, size_t length);

 private:
  explicit ShrinkCheck(deltapack::Encoder encoder) : encoder_(std::move(encoder)) {}
  Result<bool> probeWouldNotShrink(const char* probe, size_t length);

  deltapack::Encoder encoder_;
  std::vector<char> trial_;
};

}  // namespace qh::packer::zip
