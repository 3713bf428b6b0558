#pragma once
// The update-package packer: a chunk file "<name>-Update-<version>.bin" of
// the distinct content-defined chunks of every packaged file, and its
// manifest "<name>-Update-<version>.manifest.json".
//
// The stages overlap: the files are scanned in parallel for their chunks
// (boundaries and ids, no digest, so the order of the chunk file is known
// soon); then the distinct chunks are compressed on a worker pool and handed
// in id order to the file writer and to the chunk file's MD5, each on its
// own thread, while other workers take the files' MD5s. The output is the
// same for any number of workers, and memory is bounded by the reorder
// window, not by the input. Both files appear only once complete; a failed
// or cancelled run leaves neither behind.

#include <string>
#include <vector>

#include "base/logger.h"
#include "deltapack/chunk_hash.h"
#include "deltapack/manifest.h"
#include "packer/types.h"

namespace qh::packer::delta {

struct Config {
  std::vector<std::string> PreservePaths;  // package.preservePaths
  bool Debug = false;                      // fastest compression instead of the best
};

// Knobs for tests and benchmarks; the defaults are what a build uses.
struct Tuning {
  int Workers = 0;                       // 0: as many as the cores allow
  deltapack::UnixClock Clock;            // create_time; empty: the system clock
  deltapack::ChunkIdHashFactory IdHash;  // empty: XXH64
};

class UpdatePackagePacker : public packer::Packer {
 public:
  UpdatePackagePacker(Logger& logger, Config config, Tuning tuning = {});
  Result<PackageResult> pack(const Context& ctx, const PackOptions& options) override;

 private:
  Logger& logger_;
  Config config_;
  Tuning tuning_;
};

}  // namespace qh::packer::delta
