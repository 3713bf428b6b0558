#pragma once
// The zip packer: the directory packer's layout, read from the sources
// without staging it, delivered as "<OutputDir>/<name>-Setup-<version>.zip" with the
// layout folder "<name>-v<version>" as its single top folder.

#include <string>
#include "base/logger.h"

#include "packer/packers/zip/deflate_pool.h"
#include "packer/packers/zip/entry_list.h"
#include "packer/types.h"

namespace qh::packer::zip {

// Removes a file, or a folder with its content; an absent path is no error.
Error removeExisting(const std::string& path);

// The archive's entries, listed before it is written.
struct ZipLayout {
  EntryList entries;
  std::string archivePath;
};

class ZipPacker : public packer::Packer {
 public:
  // tuning: worker count, level and piece size for tests and benchmarks;
  // the defaults are what a build uses.
  explicit ZipPacker(Logger& logger, DeflateTuning tuning = {}) : logger_(logger), tuning_(tuning) {}
  // list, then write.
  Result<PackageResult> pack(const Context& ctx, const PackOptions& options) override;

  // Checks the options, makes the output folder, lists the layout and
  // removes what is in the archive's way.
  Result<ZipLayout> list(const Context& ctx, const PackOptions& options) const;
  // Writes the archive of the listed layout; with feed (made of the
  // layout's entries), the files it feeds come from its reader.
  Result<PackageResult> write(const Context& ctx, const PackOptions& options, ZipLayout layout,
                              ReadFeed* feed = nullptr) const;
  const DeflateTuning& tuning() const { return tuning_; }

 private:
  Logger& logger_;
  DeflateTuning tuning_;
};

}  // namespace qh::packer::zip
