#pragma once
// The directory packer: an installed copy of the application as a plain
// folder "<OutputDir>/<name>-v<version>", the application's files below its
// "package" folder and the extra files at their destinations. The folder is
// filled under a temporary name beside its own and takes its name only when
// complete, replacing an earlier one; a failed run leaves nothing.

#include "base/logger.h"
#include "packer/types.h"

namespace qh::packer::dir {

// The option checks that the directory and zip packers share, in order:
// target directory, output directory, app name, app version, then at least
// one file or extra file.
Error checkOptions(const PackOptions& options);

// "<name>-v<version>".
std::string layoutFolderName(const PackOptions& options);

class DirPacker : public packer::Packer {
 public:
  explicit DirPacker(Logger& logger) : logger_(logger) {}
  Result<PackageResult> pack(const Context& ctx, const PackOptions& options) override;

 private:
  Logger& logger_;
};

}  // namespace qh::packer::dir
