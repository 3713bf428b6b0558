/*
 * Works out the file name each artifact template would give and refuses those that cannot be used.
 * checkArtifactNames takes the three templates in turn: a filled one goes through
 * artifactFileName, the Windows name check, the comparison with the tool's own files and the
 * comparison with the names accepted before it. A blank one has the packer's planned name checked
 * instead. The first problem found ends the check, so one error is reported at a time.
 */
#include "packer/naming/artifact_name_checks.h"

#include <sys/stat.h>

#include <string_view>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/temp_names.h"
#include "config/project_defaults.h"
#include "packer/cache/pack_cache.h"
#include "packer/inputs/windows_names.h"
#include "packer/naming/artifact_naming.h"
#include "packer/outputs/output_lock.h"
#include "packer/outputs/output_record.h"
#include "packer/outputs/planned_outputs.h"
#include "packer/outputs/rename_in_same_dir.h"

namespace qh::packer {
namespace {

struct KeptName {
  std::string name;
  const char* what;
};

// What the tool keeps under fixed names in an output folder, or in the
// working folder, which can be one.
const std::vector<KeptName>& keptNames() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<KeptName> names = {
      {outputs::kOutputRecordFileName, "the output record"},
      {kPackCacheFileName, "the pack cache"},
      {std::string(kPackCacheFileName) + ".tmp", "the pack cache's temporary file"},
      {kPackCacheManifestCopyName, "the pack cache's copy of the manifest"},
      {outputs::kOutputLockFileName, "the lock file"},
      {".quillhaven-cli", "the tool's settings folder"},
      {".quillhaven", "the tool's work folder"},
  };
  return names;
}

// Paths are compared first because an artifact need not exist yet, and stat fails on a missing
// file. When both exist, equal device and inode numbers also catch a hard link or a symbolic link
// to the same file. If either stat fails, the answer is no.
bool samePlace(const std::string& a, const std::string& b) {
  if (outputs::physicalPath(a) == outputs::physicalPath(b)) return true;
  struct stat x {
  }, y{};
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

struct NamedArtifact {
  const char* key;
  std::string tmpl;
  std::string name;  // the file name it gives
  std::string path;  // in the output folder
};

// The file of the tool's that the artifact would replace; empty when none.
std::string clashWithToolFile(const BuildConfig& cfg, const NamedArtifact& a) {
  // These match by name alone, so a name is refused even when the tool's file is not there yet.
  for (const KeptName& kept : keptNames()) {
    if (a.name == kept.name) return kept.what;
  }
  if (temporaryNameOwner(a.name)) return "a temporary file of the tool";
  if (!isBlank(cfg.ProjectFile) && samePlace(a.path, cfg.ProjectFile)) return "the project file";
  std::string feed = config::resolvePublishLatestFile(cfg.Config);
  if (!feed.empty() && samePlace(a.path, path::join(cfg.OutputDir, feed))) return "the latest feed";
  return "";
}

// The packer's own name of the artifact that the template key would name,
// which the package name and the version make.
Error refuseWindowsInvalidDefault(const std::vector<outputs::PlannedOutput>& planned, std::string_view key) {
  for (const outputs::PlannedOutput& output : planned) {
    // Only the first planned output under this key is judged, and a key without one passes.
    if (output.setting != key) continue;
    std::string name = path::base(output.path);
    std::string problem = windowsNameProblem(name);
    if (problem.empty()) return {};
    return errorf(
        "the %s would be named %q, which cannot exist on Windows: %s; change package.name or the version, "
        "or name it with %s",
        output.what, name, problem, key);
  }
  return {};
}

}  // namespace

Error checkArtifactNames(const BuildConfig& cfg, const std::string& setupTarget) {
  const config::ResolvedPackageConfig& package = cfg.Config.Package;
  struct Template {
    const char* key;
    const std::string& tmpl;
    ArtifactNameVars vars;
  };
  // The setup extension comes from the target here, while renameSetupByTemplate reads it from the
  // finished file.
  const Template templates[] = {
      {"package.artifactName", package.ArtifactName,
       artifactNameVars(cfg, "setup", setupArtifactExtension(setupTarget))},
      {"package.updateArtifactName", package.UpdateArtifactName, artifactNameVars(cfg, "update", "bin")},
      {"package.manifestArtifactName", package.ManifestArtifactName, artifactNameVars(cfg, "manifest", "json")},
  };
  std::vector<outputs::PlannedOutput> planned = outputs::plannedOutputs(cfg, setupTarget);
  std::vector<NamedArtifact> named;
  for (const Template& t : templates) {
    if (isBlank(t.tmpl)) {
      if (Error e = refuseWindowsInvalidDefault(planned, t.key)) return e;
      continue;
    }
    auto name = artifactFileName(t.tmpl, t.vars);
    if (!name.ok()) return errorf("%s: %w", t.key, name.error());
    if (std::string problem = windowsNameProblem(*name); !problem.empty()) {
      return errorf("%s %q gives %q, which cannot exist on Windows: %s", t.key, t.tmpl, *name, problem);
    }
    NamedArtifact a{t.key, t.tmpl, *name, path::absolute(path::join(cfg.OutputDir, *name))};
    std::string clash = clashWithToolFile(cfg, a);
    if (!clash.empty()) return errorf("%s %q names %s, %s", a.key, a.tmpl, a.path, clash);
    // The artifacts share one output folder, so equal names mean equal paths. With the target
    // "dir" no setup extension is added, so a setup template "demo.bin" and an update template
    // "demo" both give "demo.bin" and the second is refused.
    for (const NamedArtifact& earlier : named) {
      if (earlier.name == a.name) {
        return errorf("%s %q names %s, as %s %q does", a.key, a.tmpl, a.path, earlier.key, earlier.tmpl);
      }
    }
    named.push_back(std::move(a));
  }
  return {};
}

}  // namespace qh::packer
