#pragma once
// Values fixed when the tool is built.

namespace qh::build {

extern const char* const kVersion;    // the tool's version, "0.1.25"
extern const char* const kBuildTime;  // UTC, RFC 3339
extern const char* const kGitCommit;  // short source revision

}  // namespace qh::build
