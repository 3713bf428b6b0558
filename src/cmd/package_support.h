#pragma once
// Operations that package, prepare and publish share: where the artifacts
// go, the packer-version fill, and how a setup artifact is labelled.

#include <functional>
#include <string>

#include "base/error.h"
#include "config/project_resolved.h"
#include "util/output.h"

namespace qh::cmd {

// The trimmed flag value when given (used as it is, but for a ".." that the
// system takes elsewhere than the text says: kernelPath), else the default. A
// target directory (source.root) that is no valid path is refused either way.
Result<std::string> resolveOutputDir(const config::ResolvedConfig& config, const std::string& flagValue);
// The target directory, else the executable's folder, both normalised.
Result<std::string> resolveDefaultOutputDir(const config::ResolvedConfig& config);

class App;

// Fills a blank package.packerVersion with the newest launcher-bundle
// version, in memory and, when possible, in the project file.
Error ensureProjectPackerVersion(App& app, config::ResolvedConfig& config);

// "Dir" for a directory setup artifact, else "Setup".
std::string setupArtifactLabel(const std::string& path);

}  // namespace qh::cmd
