/*
 * Decodes meta.json into BundleMeta and picks the entry for one kind.
 */
#include "resource/bundle_meta.h"

#include "base/json_record.h"

namespace qh::resource {

Result<BundleMeta> parseBundleMeta(std::string_view text) {
  BundleMeta meta;
  if (Error err = json::decodeRecord(text, meta, "meta")) return err;
  return meta;
}

// The reference points into meta, so meta must outlive it.
const std::optional<FileInfo>& selectLauncher(const BundleMeta& meta) { return meta.launcher; }
const std::optional<FileInfo>& selectUpdater(const BundleMeta& meta) { return meta.updater; }

}  // namespace qh::resource
