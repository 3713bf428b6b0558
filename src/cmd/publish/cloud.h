#pragma once
// Publishing a version to the hosted service: the app (created when the
// project has none), the version target that issues the release id, the
// uploads into it, and the publish call.

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cmd/publish/artifacts.h"
#include "cmd/publish/result.h"
#include "config/credentials.h"
#include "config/project_resolved.h"
#include "service/endpoints.h"
#include "util/output.h"

namespace qh::cmd {
class App;
}  // namespace qh::cmd

namespace qh::cmd::publish {

struct PublishTargetRef {
  std::string ID;
  std::string ReleaseID;  // "sha256:" and 64 hex digits, as the service issues it
};

struct PreparedPublishContext {
  config::Config* cfg = nullptr;  // the credentials used
  std::string appID;
  std::optional<service::VersionTargetService> versionTargetService;
  PublishTargetRef target;
};

// Takes a client (scoped to appID when there is one), makes sure the project
// has an app, and asks for the version target. config takes the id of an
// app created here.
Result<PreparedPublishContext> preparePublishContext(App& app, const Context& ctx, util::Output* out,
                                                     const std::string& apiBaseOverride, config::ResolvedConfig& config,
                                                     const std::string& appID, const std::string& version,
                                                     const std::string& description, const std::string& os,
                                                     const std::string& arch, const std::string& channel);

Result<PublishTargetRef> ensurePublishTarget(const Context& ctx, const service::VersionTargetService& service,
                                             const std::string& appID, const std::string& version,
                                             const std::string& description, const std::string& os,
                                             const std::string& arch, const std::string& channel, util::Output* out);

// Uploads the artifacts into the target, publishes it, and reports where the
// installer can be downloaded.
Result<PublishExecutionResult> completePreparedPublish(App& app, const Context& ctx, util::Output* out,
                                                       const PreparedPublishContext& prepared,
                                                       const std::string& version, const std::string& os,
                                                       const std::string& arch, const std::string& channel,
                                                       const std::vector<PublishArtifact>& artifacts);

}  // namespace qh::cmd::publish
