#pragma once
// Publishing to the user's own hosting (a GitHub release, an S3 bucket or
// the user's command): the release is built locally with a release id of
// the builder's own, the latest.yml feed written, and the files handed to
// the provider. Nothing of the hosted service is involved.

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cmd/publish/latest_yaml.h"
#include "cmd/publish/result.h"
#include "config/project_resolved.h"
#include "packer/types.h"
#include "provider/artifact.h"
#include "util/output.h"

namespace qh::cmd {
class App;
}  // namespace qh::cmd

namespace qh::cmd::publish {

// The generic provider needs its command, and the feed a name inside the
// setup artifact's folder.
Error validateSelfHostedPublishConfigForPublish(const config::ResolvedConfig& config);

// What the provider reads from the environment (the GitHub token, the S3
// keys) is there: checked before anything is built, so a missing variable
// fails at once rather than after the build.
Error checkSelfHostedPublishCredentials(const config::ResolvedConfig& config);

// Setup, update package and manifest, then the feed; each a file.
Result<std::vector<provider::LocalPublishArtifact>> buildLocalPublishArtifacts(
    const packer::BuildResult& result, const std::optional<GeneratedLatestYAML>& feed);

// Builds the request (checked by validateSelfHostedPublishConfigForPublish
// before), writes the feed and dispatches to the provider; the build's
// temporary folder is removed on every way out. The result names the
// provider, the feed URL and, for GitHub, the release.
Result<PublishExecutionResult> publishSelfHostedRelease(App& app, const Context& ctx, util::Output* out,
                                                        packer::BuildConfig& build, const std::string& description);

}  // namespace qh::cmd::publish
