#pragma once
// User hooks: command lines run at four points of a build through the
// system shell, with QH_* variables that describe the build.

#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"

namespace qh::packer {

// Hook variables as (name, value), sorted by name.
using HookEnv = std::vector<std::pair<std::string, std::string>>;

struct HookEnvInput {
  std::string appID;
  std::string name;         // package.name
  std::string productName;  // the trimmed resolved name, else package.name
  std::string version;
  std::string targetDir;
  std::string outputDir;
  std::string tempDir;  // empty when the builder has none
  int filesCount = 0;
  // Only the after-stages pass these.
  std::string setupPath, updatePath, manifestPath;
};

// The variable table; paths are normalised.
HookEnv baseHookEnv(const HookEnvInput& input);

// Runs the non-blank commands of one stage one after another; the first
// failure ends the stage with "hook <stage> failed: ...".
Error runHooks(const Context& ctx, Logger& logger, const std::string& stage, const std::vector<std::string>& commands,
               const HookEnv& env);

}  // namespace qh::packer
