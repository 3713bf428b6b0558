#include "cmd/package_support.h"

#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/visible_text.h"
#include "cmd/app.h"
#include "config/errors.h"
#include "util/files.h"

namespace qh::cmd {

Result<std::string> resolveOutputDir(const config::ResolvedConfig& config, const std::string& flagValue) {
  std::string trimmed = trim(flagValue);
  if (trimmed.empty()) return resolveDefaultOutputDir(config);
  // A target directory no path can name is refused before the output folder is made.
  if (!isBlank(config.Source.Root)) {
    auto targetDir = util::normalizePath(config.Source.Root);
    if (!targetDir.ok()) return errorf("invalid target directory: %w", targetDir.error());
  }
  // Every later path is joined to it as text: a ".." must already stand
  // where the system takes it, or the folder made and the files written in
  // it would be two places.
  return kernelPath(trimmed);
}

Result<std::string> resolveDefaultOutputDir(const config::ResolvedConfig& config) {
  if (!isBlank(config.Source.Root)) {
    auto targetDir = util::normalizePath(config.Source.Root);
    if (!targetDir.ok()) return errorf("invalid target directory: %w", targetDir.error());
    return *targetDir;
  }
  std::string exe = firstNonBlank({config.Package.ExecutablePath, config.Source.Executable});
  if (exe.empty()) return newError("project config is missing source executable path");
  auto normalized = util::normalizePath(exe);
  if (!normalized.ok()) return errorf("invalid executable path: %w", normalized.error());
  return path::dir(*normalized);
}

Error ensureProjectPackerVersion(App& app, config::ResolvedConfig& config) {
  if (!isBlank(config.Package.PackerVersion)) return Error();
  auto resolved = app.launcherBundles().resolvePackerVersion("");
  if (!resolved.ok()) return errorf("failed to resolve latest packer version: %w", resolved.error());
  std::string version = trim(*resolved);
  if (version.empty() || equalFold(version, "dev")) return Error();
  config.Package.PackerVersion = version;
  auto written = app.projectConfig().saveProjectPackerVersionIfMissingForCommand(version);
  std::string line;
  version = visibleText(version);  // from the resource host
  if (written.ok()) {
    line = *written ? format("Detected missing package.packerVersion, auto-set to: %s", version)
                    : format("Detected missing package.packerVersion, using %s for this run", version);
  } else if (is(written.error(), config::ErrProjectConfigNotWritable)) {
    line = format("Detected missing package.packerVersion, using %s for this run; could not persist it to %s", version,
                  app.projectConfig().projectConfigReference());
  } else {
    return errorf("failed to auto-write package.packerVersion: %w", written.error());
  }
  app.output().info(line);
  return Error();
}

std::string setupArtifactLabel(const std::string& p) { return util::dirExists(trim(p)) ? "Dir" : "Setup"; }

}  // namespace qh::cmd
