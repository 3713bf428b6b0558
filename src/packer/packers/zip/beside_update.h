#pragma once
// The update package and the setup zip made side by side from one read of
// each file: the update package reads every file, and the zip's small files
// are deflated from that read (see ReadFeed) instead of being read again.
// The zip is the same, byte for byte, as one made on its own.

#include "base/context.h"
#include "base/error.h"
#include "packer/packers/zip/packer.h"
#include "packer/types.h"

namespace qh::packer::zip {

struct BothPackages {
  PackageResult update;
  PackageResult setup;
};

// Lists the zip's layout, then runs update.pack(updateOptions) and writes
// the zip of setupOptions at the same time. The first of them to fail
// stops the other; the failure told is "build update package: %w" or
// "build setup package: %w", the update package's when both failed on
// their own (a cancelled ctx counts as the update package's). Either
// failing leaves neither package's files.
Result<BothPackages> packBesideUpdate(const Context& ctx, Packer& update, PackOptions updateOptions,
                                      const ZipPacker& zip, const PackOptions& setupOptions);

}  // namespace qh::packer::zip
