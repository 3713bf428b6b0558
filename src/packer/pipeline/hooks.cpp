/*
 * Describes a build in QH_* variables and runs the user's commands for a stage. baseHookEnv makes
 * the table once from its input, and runHooks passes it unchanged to each command, logs the output
 * and stops at the first failure.
 */
#include "packer/pipeline/hooks.h"

#include <algorithm>

#include "base/format.h"
#include "base/process.h"
#include "base/strings.h"
#include "util/files.h"

namespace qh::packer {
namespace {

// The shell that runs a hook's command line, as cmd /C does on Windows.
std::vector<std::string> shellCommand(const std::string& commandLine) { return {"/bin/sh", "-c", commandLine}; }

}  // namespace

HookEnv baseHookEnv(const HookEnvInput& in) {
  HookEnv env = {
      {"QH_OS", "windows"},
      {"QH_ARCH", "amd64"},
      {"QH_APPID", in.appID},
      {"QH_NAME", in.name},
      {"QH_PRODUCT", in.productName},
      {"QH_VERSION", in.version},
      {"QH_TARGET_DIR", util::normalizedPathOrInput(in.targetDir)},
      {"QH_OUTPUT_DIR", util::normalizedPathOrInput(in.outputDir)},
  };
  // Optional variables are left out rather than set empty; a count of 0 leaves QH_FILES_COUNT
  // unset.
  if (!in.tempDir.empty()) env.emplace_back("QH_TEMP_DIR", util::normalizedPathOrInput(in.tempDir));
  if (in.filesCount > 0) env.emplace_back("QH_FILES_COUNT", std::to_string(in.filesCount));
  if (!isBlank(in.setupPath)) env.emplace_back("QH_SETUP_PATH", util::normalizedPathOrInput(in.setupPath));
  if (!isBlank(in.updatePath)) env.emplace_back("QH_UPDATE_PATH", util::normalizedPathOrInput(in.updatePath));
  if (!isBlank(in.manifestPath)) env.emplace_back("QH_MANIFEST_PATH", util::normalizedPathOrInput(in.manifestPath));
  // The optional names were appended at the end, so the order HookEnv promises is made here.
  std::sort(env.begin(), env.end());
  return env;
}

Error runHooks(const Context& ctx, Logger& logger, const std::string& stage, const std::vector<std::string>& commands,
               const HookEnv& env) {
  std::vector<std::string> lines;
  // Blank commands go first, so that the progress counts real ones: {"a", " ", "b"} logs 1/2 and
  // 2/2.
  for (const auto& c : commands) {
    std::string trimmed = trim(c);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  for (size_t k = 0; k < lines.size(); ++k) {
    logger.info(format("Running hook %s (%d/%d)", stage, k + 1, lines.size()));
    ProcessSpec spec;
    // Each line gets a new shell, so a cd or an export does not reach the next one.
    spec.argv = shellCommand(lines[k]);
    spec.env = env;
    spec.output = OutputMode::Combined;
    auto result = runProcess(ctx, spec);
    Error cause = runError(result);
    std::string output = result.ok() ? trim(result->output) : "";
    // A failed command's output goes into the error instead of the log.
    if (cause) {
      if (!output.empty()) return errorf("hook %s failed: %w\n%s", stage, cause, output);
      return errorf("hook %s failed: %w", stage, cause);
    }
    if (!output.empty()) logger.info(output);
  }
  return Error();
}

}  // namespace qh::packer
