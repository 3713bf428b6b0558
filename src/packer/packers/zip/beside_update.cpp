/*
 * Runs two packers on two threads under one shared cancellable context, joined by a feed that
 * carries file bytes from the update side to the zip side. The zip's layout is listed first
 * because the feed needs its entries to match them with the update's files. Both results are
 * judged only after the threads have ended, and a finished package is deleted if its partner
 * failed.
 */
#include "packer/packers/zip/beside_update.h"

#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include "base/format.h"
#include "packer/packers/zip/feed_match.h"
#include "packer/packers/zip/read_feed.h"
#include "util/threads.h"

namespace qh::packer::zip {
namespace {

// The failure that stopped the pair: a packer's own rather than the stop
// the other's failure caused.
Error firstFailure(const Context& ctx, const Result<PackageResult>& update, const Result<PackageResult>& setup) {
  // When the zip fails first, the update ends with ErrCanceled while ctx itself is still live, so
  // the setup error is the one told. With ctx done, the update's error is told instead.
  const bool stoppedByTheZip = !update && !setup && is(update.error(), ErrCanceled) && !ctx.done();
  if (!update && !stoppedByTheZip) return errorf("build update package: %w", update.error());
  if (!setup) return errorf("build setup package: %w", setup.error());
  return Error();
}

// The files of a package made while the other failed.
void removeOutputs(const Result<PackageResult>& made) {
  // A failed side has no result to take paths from.
  if (!made) return;
  ::unlink(made->Path.c_str());
  for (const Artifact& artifact : made->Artifacts) ::unlink(artifact.Path.c_str());
}

}  // namespace

Result<BothPackages> packBesideUpdate(const Context& ctx, Packer& update, PackOptions updateOptions,
                                      const ZipPacker& zip, const PackOptions& setupOptions) {
  Result<ZipLayout> layout = zip.list(ctx, setupOptions);
  if (!layout) return errorf("build setup package: %w", layout.error());
  ReadFeed feed(layout->entries, matchUpdateFiles(layout->entries, setupOptions, updateOptions), zip.tuning());
  updateOptions.ReadObserver = [&feed](size_t file, uint64_t offset, std::string_view bytes, bool last) {
    return feed.observe(file, offset, bytes, last);
  };

  std::pair<Context, std::function<void()>> stopping = withCancel(ctx);
  const Context& both = stopping.first;
  const std::function<void()>& stopBoth = stopping.second;
  // Both start as failures, so a side that never ran cannot pass for a finished package.
  Result<PackageResult> updated = newError("not run"), archived = newError("not run");
  Error spawn = util::runOnThreads(
      2,
      [&](int thread) {
        if (thread == 0) {
          updated = update.pack(both, updateOptions);
          if (!updated) stopBoth();
          // What the update package did not feed, the zip reads itself.
          feed.close(updated ? Error() : updated.error());
        } else {
          archived = zip.write(both, setupOptions, std::move(*layout), &feed);
          if (!archived) stopBoth();
        }
      },
      [&] {
        stopBoth();
        feed.stop(ErrCanceled);
      });
  if (spawn) return errorf("build update package: %w", spawn);
  if (Error err = firstFailure(ctx, updated, archived)) {
    removeOutputs(updated);
    removeOutputs(archived);
    return err;
  }
  return BothPackages{std::move(*updated), std::move(*archived)};
}

}  // namespace qh::packer::zip
