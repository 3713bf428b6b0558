#pragma once
// Validation of a build request before anything is built: sources the
// engine cannot build are refused, paths become absolute, enumerations get
// their canonical form and texts are trimmed, all in place.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer {

// The most a licence file and a PFX certificate may hold.
inline constexpr int64_t kMaxLicenseFileBytes = 8 << 20;
inline constexpr int64_t kMaxCertificateFileBytes = 1 << 20;

// Validates and normalises cfg's resolved configuration in place. Running
// it again on its own result changes nothing. Errors come back unwrapped.
Error validateBuildConfig(BuildConfig& cfg, Logger* logger);

// The builder's own checks after ValidateBuildConfig: the licence file and,
// with signing enabled, the PFX certificate.
Error validateLicenseAndCertificate(BuildConfig& cfg);

// One extra-path list: each non-blank From made absolute and required to
// exist; To trimmed. key names the list in messages.
Error normalizeExtraPathList(std::vector<config::ResolvedExtraPathConfig>& entries, std::string_view key);

// Entries trimmed, blank ones dropped.
std::vector<std::string> trimStringList(const std::vector<std::string>& list);

// Refuses a value that would put a separator, a colon, a control character
// or a "." / ".." element into an artifact or folder name.
Error validateNameComponent(std::string_view label, std::string_view value);

}  // namespace qh::packer
