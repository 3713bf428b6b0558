// The output folder, the target directory and the application files.
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/build_inputs.h"
#include "util/files.h"
#include "util/patterns.h"

namespace qh::packer {

Result<std::string> resolveBuildTargetDir(const std::string& executable, const std::string& target) {
  if (isBlank(target)) return path::dir(executable);
  auto normalized = util::NormalizePath(target);
  if (!normalized.ok()) return errorf("invalid target directory: %w", normalized.error());
  if (!util::DirExists(*normalized)) return errorf("target directory does not exist: %s", *normalized);
  return *normalized;
}

Error PrepareBuildOutput(BuildConfig* cfg) {
  if (!cfg || !cfg->Config) return errorf("build config is nil");
  if (Error err = util::EnsureDir(cfg->OutputDir)) return errorf("create output directory: %w", err);
  config::ResolvedPackageConfig& package = cfg->Config->Package;
  auto target = resolveBuildTargetDir(package.ExecutablePath, package.Target);
  if (!target.ok()) return target.error();
  package.Target = *target;
  auto runtime = ComputeRelativeExecutable(package.ExecutablePath, package.Target);
  if (!runtime.ok()) return runtime.error();
  return {};
}

Result<std::vector<std::string>> CollectBuildFiles(const BuildConfig* cfg) {
  if (!cfg || !cfg->Config) return errorf("build config is nil");
  const config::ResolvedPackageConfig& package = cfg->Config->Package;
  auto [files, err] = util::CollectFiles(package.Target);
  if (err) return err;
  if (!package.Files.empty()) return util::FilterFilesByPatterns(files, package.Files);
  return files;
}

}  // namespace qh::packer
