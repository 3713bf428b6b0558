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

// The remote name of the feed: S3 keeps the sub-folders of the relative
// name (the object key is <prefix>/<name>, where the address points);
// GitHub release assets and the generic command get the base name.
std::string feedUploadName(std::string_view provider, const std::string& relativeName);

}  // namespace qh::cmd::publish
