// The output folder, the target directory and the application files.
#include "packer/inputs/build_output.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/inputs/application_links.h"
#include "packer/inputs/never_packed.h"
#include "packer/inputs/runtime_executable.h"
#include "packer/outputs/output_record.h"
#include "packer/outputs/unrecorded_outputs.h"
#include "packer/targets/setup_targets.h"
#include "util/files.h"
#include "util/patterns.h"

namespace qh::packer {
namespace {

// The target directory: the executable's folder when none is given.
Result<std::string> resolveBuildTargetDir(const std::string& executable, const std::string& target) {
  // Without a target, the folder holding the executable is taken as it stands: /srv/app/run.exe
  // gives /srv/app. Only a target that was given is normalized and checked for existence.
  if (isBlank(target)) return path::dir(executable);
  auto normalized = util::normalizePath(target);
  if (!normalized.ok()) return errorf("invalid target directory: %w", normalized.error());
  if (!util::dirExists(*normalized)) return errorf("target directory does not exist: %s", *normalized);
  return *normalized;
}

}  // namespace

Error resolveBuildTarget(BuildConfig& cfg) {
  config::ResolvedPackageConfig& package = cfg.Config.Package;
  auto target = resolveBuildTargetDir(package.ExecutablePath, package.Target);
  if (!target.ok()) return target.error();
  // The relative path itself is not used here. The call is made for its error, which ends the step
  // before Package.Target is overwritten, so a failed resolve leaves cfg as it was.
  auto runtime = computeRelativeExecutable(package.ExecutablePath, *target);
  if (!runtime.ok()) return runtime.error();
  package.Target = *target;
  return {};
}

Error prepareBuildOutput(BuildConfig& cfg) {
  // The target first: a missing application folder may be the output
  // folder too, and must not come into being here.
  if (Error err = resolveBuildTarget(cfg)) return err;
  if (Error err = makeDirs(cfg.OutputDir, 0755)) return errorf("create output directory: %w", err);
  return {};
}

namespace {

// The links of the walk that are still among files, in walk order.
std::vector<std::string> linksAmong(const std::vector<std::string>& files, const std::vector<std::string>& links) {
  if (links.empty()) return {};
  // The set holds views into links, so links must outlive it. Walking files rather than links
  // keeps the order of files in the result.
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
  Result<outputs::CollectedFiles> chosen = outputs::withoutToolFiles(package.Target, std::move(all));
  if (!chosen.ok()) return chosen.error();
  outputs::CollectedFiles& collected = *chosen;
  for (const std::string& warning : collected.warnings) {
    if (logger) logger->warn(warning);
  }
  if (collected.earlierOutputs > 0 && logger) {
    logger->info(format("Left out %d earlier output(s) of quillhaven found among the application files",
                        collected.earlierOutputs));
  }
  // collected refers into chosen, so the list is moved out only after the warnings and the count
  // have been read.
  std::vector<std::string> files = std::move(collected.files);
  if (!package.Files.empty()) {
    bool inside = false;
    std::string executable = path::rel(package.Target, package.ExecutablePath, &inside);
    // Noted before filtering, so that the error below blames source.files only when the patterns
    // removed an executable that the list did hold.
    bool executableThere = inside && std::find(files.begin(), files.end(), executable) != files.end();
    auto filtered = util::filterFilesByPatterns(files, package.Files);
    if (!filtered.ok()) return filtered.error();
    files = std::move(filtered).value();
    if (executableThere && std::find(files.begin(), files.end(), executable) == files.end()) {
      return errorf("the patterns of source.files leave out the executable %s; add it to source.files",
                    package.ExecutablePath);
    }
  }
  // kept is a copy because isLink holds views into it. std::erase_if shifts the strings of files
  // while its predicate runs, so views into files would not stay reliable.
  std::vector<std::string> kept = linksAmong(files, links);
  const std::unordered_set<std::string_view> isLink(kept.begin(), kept.end());
  NeverPacked never(cfg.Config, package.Target);
  std::vector<std::string> leftOut;
  std::erase_if(files, [&](const std::string& f) {
    if (!never.holds(f, isLink.count(f) > 0)) return false;
    // The name is copied before true is returned, since erasing then overwrites or destroys that
    // element.
    leftOut.push_back(f);
    return true;
  });
  if (logger) {
    NeverPacked::warn(*logger, leftOut);
    // The fallback to "inno" serves this warning alone: a setup target that fails to resolve does
    // not fail the collection here.
    std::string setupTarget = effectiveSetupTarget(package.Targets).valueOr("inno");
    outputs::warnUnrecordedOutputs(*logger, outputs::filesNamedAsOutputs(cfg, setupTarget, files));
  }
  // Computed again from the shortened list, so a link just left out as never packed can't fail the
  // link checks.
  const std::vector<std::string> carriedLinks = linksAmong(files, links);
  const bool textTravels = setupLayoutCarriesLinks(package.Targets);
  if (Error bad = checkApplicationLinks(package.Target, carriedLinks, textTravels)) return bad;
  if (textTravels) {
    // This needs the final files: a link whose target was filtered out or left out above would
    // arrive in the package leading to nothing.
    if (Error bad = checkLinkTargetsCarried(package.Target, files, carriedLinks)) return bad;
  }
  return files;
}

}  // namespace qh::packer
