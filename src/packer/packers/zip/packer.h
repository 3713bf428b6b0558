#pragma once
// The zip packer: the directory packer's layout, read from the sources
// without staging it, delivered as "<OutputDir>/<name>-Setup-<version>.zip" with the
// layout folder "<name>-v<version>" as its single top folder.

#include "base/logger.h"
#include "packer/packers/zip/deflate_pool.h"
#include "packer/types.h"

namespace qh::packer::zip {

// Removes a file, or a folder with its content; an absent path is no error.
Error removeExisting(const std::string& path);

class ZipPacker : public packer::Packer {
 public:
  // tuning: worker count, level and piece size for tests and benchmarks;
  // the defaults are what a build uses.
  explicit ZipPacker(Logger& logger, DeflateTuning tuning = {}) : logger_(logger), tuning_(tuning) {}
  Result<PackageResult> pack(const Context& ctx, const PackOptions& options) override;

 private:
  Logger& logger_;
  DeflateTuning tuning_;
};

}  // namespace qh::packer::zip
