#pragma once
// The update-package packer: a chunk file "<name>-Update-<version>.bin" of
// the distinct content-defined chunks of every packaged file, and its
// manifest "<name>-Update-<version>.manifest.json".
//
// Files are scanned in parallel (one pass each: MD5, boundaries, ids), the
// distinct chunks are then compressed on a worker pool and written in id
// order. The output is the same for any number of workers. Both files appear
// only once complete; a failed or cancelled run leaves neither behind.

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
  int Workers = 0;                         // 0: one per available core
  deltapack::UnixClock Clock;              // create_time; empty: the system clock
  deltapack::ChunkIdHashFactory IdHash;    // empty: XXH64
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
