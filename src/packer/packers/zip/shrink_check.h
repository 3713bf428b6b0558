#pragma once
// Finds, from the bytes alone, the parts of a piece that deflating would
// not make smaller, so that they are stored without being deflated first.
//
// The piece is looked at in probes of a fixed size from its start. A probe
// whose bytes are spread evenly over all byte values is tried with a fast
// compressor; when that does not shrink it either, the probe is stored.
// Any other probe, and so all text, is left to deflate. Only the bytes
// decide, never the thread or the run, so the archive stays the same for
// any worker count.

#include <cstddef>
#include <vector>

#include "base/error.h"
#include "deltapack/encoder.h"

namespace qh::packer::zip {

// Consecutive bytes of a piece that are all stored or all deflated.
struct PieceSpan {
  size_t offset = 0;
  size_t length = 0;
  bool stored = false;
};

class ShrinkCheck {
 public:
  static constexpr size_t kProbeSize = 64 << 10;

  static Result<ShrinkCheck> create();

  // Looks at input; then spans() covers it whole, in order: one span that
  // is not stored when every probe is left to deflate.
  Error look(const char* input, size_t length);
  const std::vector<PieceSpan>& spans() const { return spans_; }

 private:
  explicit ShrinkCheck(deltapack::Encoder encoder) : encoder_(std::move(encoder)) {}
  Result<bool> wouldNotShrink(const char* probe, size_t length);

  deltapack::Encoder encoder_;
  std::vector<char> trial_;
  std::vector<PieceSpan> spans_;
};

}  // namespace qh::packer::zip
