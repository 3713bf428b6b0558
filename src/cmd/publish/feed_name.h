#pragma once
// Where the latest.yml feed goes: its file name relative to the setup
// artifact's folder, and the name each provider stores it under.

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/project_resolved.h"

namespace qh::cmd::publish {

// The provider's latestFile ("latest.yml" when blank), cleaned. A sub-folder
// is allowed; a name that is absolute or climbs out of the setup folder
// ("/" and "\" both count as separators here) is refused.
Result<std::string> resolveFeedFileName(const config::ResolvedConfig& config);

// A name with a sub-folder needs that folder in the output folder (it is
// not made): the error names it. Nothing to check for other providers.
Error checkFeedFolder(const config::ResolvedConfig& config, const std::string& outputDir);

// The address, relative to where the feed is published, of a file published
// beside the setup artifact: the feeds of S3 and the generic provider lie in
// the sub-folder their name gives, a GitHub release's among the assets. The
// name is percent-encoded as a path segment.
std::string feedFileAddress(std::string_view provider, const std::string& feedName, const std::string& fileName);

// The remote name of the feed: S3 keeps the sub-folders of the relative
// name (the object key is <prefix>/<name>, where the address points);
// GitHub release assets and the generic command get the base name.
std::string feedUploadName(std::string_view provider, const std::string& relativeName);

}  // namespace qh::cmd::publish
