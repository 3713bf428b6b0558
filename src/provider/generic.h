#pragma once
// The generic publish provider: the user's own command, run through the
// shell with QH_* variables that say what was built and where it lies.

#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/project_resolved.h"
#include "provider/artifact.h"
#include "util/output.h"

namespace qh::provider {

// QH_PUBLISH_PROVIDER, QH_VERSION, QH_DESCRIPTION, QH_PUBLISH_URL and
// QH_FEED_URL always; QH_PUBLISH_DIR when a feed was written (feedPath not
// empty); QH_SETUP_PATH, QH_UPDATE_PATH (".bin"), QH_MANIFEST_PATH
// (".json") and QH_LATEST_PATH (".yml", ".yaml", finally the feed) from
// the artifacts, a later one of a kind replacing an earlier one.
std::map<std::string, std::string> buildGenericPublishEnv(const config::ResolvedConfig& config,
                                                          const std::string& version, const std::string& description,
                                                          const std::vector<LocalPublishArtifact>& artifacts,
                                                          const std::string& feedPath);

// Runs the trimmed publish.generic.command with "/bin/sh -c" in our working
// directory: our environment with the variables above replacing same-named
// ones, no standard input, standard output and error captured together and
// echoed (trimmed, when not blank) on the output whatever the outcome; the
// command's whole process group is killed when ctx is cancelled. A failed
// start or any exit but 0 is "generic publish command failed: <cause>".
Error runGenericPublishCommand(const Context& ctx, util::Output* output, const config::ResolvedConfig& config,
                               const std::string& version, const std::string& description, const std::string& feedPath,
                               const std::vector<LocalPublishArtifact>& artifacts);

}  // namespace qh::provider
