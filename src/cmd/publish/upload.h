#pragma once
// Uploading a hosted publish's artifacts one after the other, each with a
// progress bar on a terminal's standard error.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cmd/publish/artifacts.h"
#include "uploader/uploader.h"
#include "util/output.h"

namespace qh::cmd::publish {

// In list order; the first failure stops and is returned as it is.
Error uploadPublishArtifacts(const Context& ctx, util::Output* out, uploader::Uploader& uploader,
                             const std::string& targetID, const std::vector<PublishArtifact>& artifacts);
// A file the service already held prints "Uploaded <name> (cached)".
Error uploadPublishArtifact(const Context& ctx, util::Output* out, uploader::Uploader& uploader,
                            const std::string& targetID, const PublishArtifact& artifact);

}  // namespace qh::cmd::publish
