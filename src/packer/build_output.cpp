// The output folder, the target directory and the application files.
#include <string_view>
#include <unordered_set>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/application_links.h"
#include "packer/build_inputs.h"
#include "packer/outputs/output_record.h"
#include "util/files.h"
#include "util/patterns.h"

namespace qh::packer {

// A blank target falls back to the executable's own folder, so /app/bin/x.exe gives /app/bin, and
// that path is returned without a check that it exists. A named target is normalised and must
// already be a directory; it is not created here.
Result<std::string> resolveBuildTargetDir(const std::string& executable, const std::string& target) {
  if (isBlank(target)) return path::dir(executable);
  auto normalized = util::normalizePath(target);
  if (!normalized.ok()) return errorf("invalid target directory: %w", normalized.error());
  if (!util::dirExists(*normalized)) return errorf("target directory does not exist: %s", *normalized);
  return *normalized;
}

// Writes the resolved folder back into cfg, where collectBuildFiles reads it as the root of its
// walk, so this step has to come first.
Error prepareBuildOutput(BuildConfig& cfg) {
  if (Error err = util::ensureDir(cfg.OutputDir)) return errorf("create output directory: %w", err);
  config::ResolvedPackageConfig& package = cfg.Config.Package;
  auto target = resolveBuildTargetDir(package.ExecutablePath, package.Target);
  if (!target.ok()) return target.error();
  package.Target = *target;
  // Only the error counts here: an executable whose path inside the target cannot be computed
  // stops the build at this step.
  auto runtime = computeRelativeExecutable(package.ExecutablePath, package.Target);
  if (!runtime.ok()) return runtime.error();
  return {};
}

namespace {

// The links of the walk that are still among files, in walk order.
std::vector<std::string> linksAmong(const std::vector<std::string>& files, const std::vector<std::string>& links) {
  if (links.empty()) return {};
  // The set holds views into links, so links must stay unchanged while it is used. With files a,
  // b, c and links c, x the result is c alone.
  const std::unordered_set<std::string_view> candidates(links.begin(), links.end());
  std::vector<std::string> kept;
  for (const std::string& name : files) {
    if (candidates.count(name)) kept.push_back(name);
  }
  return kept;
}

}  // namespace

Result<std::vector<std::string>> collectBuildFiles(const BuildConfig& cfg, Logger* logger) {
  const config::ResolvedPackageConfig& package = cfg.Config.Package;
  std::vector<std::string> links;
  auto [all, err] = util::collectFiles(package.Target, &links);
  if (err) return err;
  Result<outputs::CollectedFiles> chosen = outputs::withoutToolFiles(package.Target, all);
  if (!chosen.ok()) return chosen.error();
  outputs::CollectedFiles& collected = *chosen;
  for (const std::string& warning : collected.warnings) {
    if (logger) logger->warn(warning);
  }
  if (collected.earlierOutputs > 0 && logger) {
    logger->info(format("Left out %d earlier output(s) of quillhaven found among the application files",
                        collected.earlierOutputs));
  }
  std::vector<std::string> files = std::move(collected.files);
  // An empty pattern list keeps the whole collected list.
  if (!package.Files.empty()) {
    auto filtered = util::filterFilesByPatterns(files, package.Files);
    if (!filtered.ok()) return filtered.error();
    files = std::move(filtered).value();
  }
  // Links are checked last, against the filtered list, so a link that the tool-file step or the
  // patterns dropped cannot fail the build.
  if (Error bad = checkApplicationLinks(package.Target, linksAmong(files, links))) return bad;
  return files;
}

}  // namespace qh::packer
