#pragma once
// Whether a build signs, and the signing-target vocabulary of
// signing.windows.targets.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/project_resolved.h"

namespace qh::packer {

// signing.enabled of a configuration that has a signing section.
bool signingEnabled(const config::ResolvedConfig& config);

// What the signing steps sign when no targets are configured.
inline const std::vector<std::string> kDefaultSignTargets = {"setup", "app", "launcher", "updater"};

// Lower-cased and trimmed, aliases mapped to "app", "setup", "launcher" or
// "updater"; empty for a blank entry; unknown names pass through.
std::string normalizeSignTarget(std::string_view target);

// The configured list when it has entries, else the default list, each
// normalised; blank results are dropped.
std::set<std::string> targetsSet(const std::vector<std::string>& configured, const std::vector<std::string>& defaults);

}  // namespace qh::packer
