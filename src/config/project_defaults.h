#pragma once
// Resolution of the project document: every default and trimming rule, and
// the queries on the resolved publish settings.

#include <string>
#include <string_view>

#include "config/project_resolved.h"
#include "config/project_schema.h"

namespace qh::config {

// A complete resolved record for any document, also an empty one. Assumes
// validateProjectConfig has run; never fails.
ResolvedConfig resolve(const QuillhavenConfig& document);

// "cloud", "generic", "s3" or "github" (trimmed, lower-cased), else empty.
std::string normalizePublishProvider(std::string_view provider);
// The explicit provider when it is one of the four, else the one the
// sections infer; empty without a publish section.
std::string resolvePublishProvider(const QuillhavenConfig& document);
// Type trimmed and lower-cased, "native" when blank.
std::string resolveSourceType(const SourceConfig* source);

std::string resolvePublishLatestFile(const ResolvedConfig& resolved);
// The feed's public address: for GitHub the latest-release download of the
// latest file's base name, for S3 the public URL and the cleaned latest file,
// for generic the URL and the latest file as given; empty when incomplete.
std::string resolvePublishLatestURL(const ResolvedConfig& resolved);
bool isCloudPublishProvider(std::string_view provider);
bool isSelfHostedPublishProvider(std::string_view provider);

// base and file trimmed and joined by exactly one "/"; empty when either is blank.
std::string joinPublishBaseURL(std::string_view base, std::string_view file);

inline constexpr std::string_view kGitHubWebHost = "github.com";

}  // namespace qh::config
