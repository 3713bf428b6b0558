#pragma once
// The update-package packer: a chunk file "<name>-Update-<version>.bin" of
// the distinct content-defined chunks of every packaged file, and its
// manifest "<name>-Update-<version>.manifest.json".
//
// Every file is read once, on a pool of workers: each takes the file's MD5
// and chunks from the same bytes and compresses the chunks whose ids it is
// the first to meet into a spool, in the order they come. The frames are
// then copied from the spool into the chunk file in id order, which also
// takes the chunk file's MD5. The output is the same for any number of
// workers, and memory does not grow with the size of the input. Both files
// appear only once complete; a failed or cancelled run leaves neither, nor
// the spool, behind.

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
