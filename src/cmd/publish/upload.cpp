/*
 * Sends artifacts to the uploader one at a time and keeps a progress bar in step with each.
 * uploadPublishArtifacts walks the list and leaves each file to uploadPublishArtifact, which ends
 * the bar according to the outcome: cleared on failure or reuse, finished after a real upload.
 */
#include "cmd/publish/upload.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "base/path.h"
#include "provider/file_upload.h"
#include "util/progress_bar.h"

namespace qh::cmd::publish {
namespace {

std::unique_ptr<util::ProgressBar> uploadBar(util::Output* out, int64_t size, const std::string& name) {
  if (!out) return nullptr;
  return out->watchedUploadBar(size, "Uploading " + name);
}

}  // namespace

Error uploadPublishArtifact(const Context& ctx, util::Output* out, uploader::Uploader& uploader,
                            const std::string& targetID, const PublishArtifact& artifact) {
  // Checked for each file, so a cancelled run stops before the next upload begins.
  if (Error err = ctx.err()) return err;
  std::string name = qh::path::base(artifact.Path);
  uploader::UploadOptions options{artifact.Path, name, artifact.PackageType, targetID};
  // A size that cannot be read becomes 0 here instead of ending the upload over its display.
  std::unique_ptr<util::ProgressBar> bar = uploadBar(out, provider::fileSize(artifact.Path).valueOr(0), name);
  util::ProgressBar* shown = bar.get();
  auto progress = [shown](int64_t uploaded, int64_t total) {
    // Caps the bar at its total: 105 reported of 100 shows as 100.
    if (shown) shown->set(std::min(uploaded, total));
  };
  Result<uploader::UploadResult> result = uploader.upload(ctx, options, progress);
  if (result.ok() && result->Reused) {
    if (bar) bar->clear();
    if (out) out->info(format("Uploaded %s (cached)", name));
  } else if (!result.ok()) {
    if (bar) bar->clear();
  } else if (bar) {
    bar->finish();
  }
  return result.ok() ? Error() : result.error();
}

Error uploadPublishArtifacts(const Context& ctx, util::Output* out, uploader::Uploader& uploader,
                             const std::string& targetID, const std::vector<PublishArtifact>& artifacts) {
  for (const PublishArtifact& artifact : artifacts) {
    if (Error err = uploadPublishArtifact(ctx, out, uploader, targetID, artifact)) return err;
  }
  return Error();
}

}  // namespace qh::cmd::publish
