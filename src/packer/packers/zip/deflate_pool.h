#pragma once
// Deflates files on a pool of workers and hands the results to one
// consumer in file order.
//
// Every file is cut into pieces of a fixed size. A file of one piece is
// deflated whole; the pieces of a larger file are deflated each on its own
// and joined into one stream (see PieceDeflater). The cut depends only on
// the piece size, never on the number of workers, so the output is the same
// for any worker count. Small pieces go to the workers in batches; at most
// a fixed number of batches per worker is in flight, which bounds memory
// whatever the size of the files.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "packer/inputs/source_identity.h"

namespace qh::packer::zip {

class ReadFeed;

struct DeflateSource {
  uint64_t size = 0;  // the size the file had when it was listed
};

// The path of a source, asked for when the pool reads it.
using SourcePath = std::function<std::string(size_t source)>;

struct DeflateTuning {
  int workers = 0;             // 0: one per available core
  int level = 6;               // compression level, 1 to 9
  size_t pieceSize = 1 << 20;  // input bytes per piece
};

// One deflated piece of a file.
struct DeflatedPiece {
  size_t source = 0;   // index into the sources
  bool first = false;  // the file's first piece
  bool last = false;   // the file's last piece (its stream is finished)
  uint32_t crc = 0;    // CRC-32 of this piece's input
  uint64_t inputSize = 0;
  std::string_view data;  // valid during the consumer call
};

// Calls consume for every piece of every source, in order, on one thread.
// The first failure in that order (reading a file, or a file whose size
// changed since it was listed) or of consume stops the run and is
// returned; a cancelled context returns its error. With identities, each
// file is checked against its record when it is opened. With feed, the
// sources it feeds are taken from it, read only when it leaves them to the
// pool.
Error deflateInOrder(const Context& ctx, const std::vector<DeflateSource>& sources, const SourcePath& pathOf,
                     const DeflateTuning& tuning, const std::function<Error(const DeflatedPiece&)>& consume,
                     const SourceIdentities* identities = nullptr, ReadFeed* feed = nullptr);

}  // namespace qh::packer::zip
