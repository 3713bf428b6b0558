// Where a build's outputs will go, and the application files refused there.
#include "packer/outputs/planned_outputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "config/project_defaults.h"
#include "packer/naming/artifact_naming.h"
#include "packer/outputs/output_record.h"
#include "packer/outputs/rename_in_same_dir.h"

namespace qh::packer::outputs {
namespace {

// The template's name, else the packer's own.
std::string nameOf(const std::string& tmpl, const ArtifactNameVars& vars, const std::string& own) {
  // A template that yields no file name is not reported here: own stands in for it, just as it
  // does for a blank template.
  if (isBlank(tmpl)) return own;
  return artifactFileName(tmpl, vars).valueOr(own);
}

// The place of p relative to root, both physical; empty when p is not below root.
std::string below(const std::string& root, const std::string& p) {
  // The slash added to root keeps neighbours apart: with root /a/app, the path /a/app/out/x gives
  // "out/x", while /a/application and /a/app itself both give an empty string.
  if (!p.starts_with(root + "/")) return "";
  return p.substr(root.size() + 1);
}

enum class Place { elsewhere, at, inside };

// Where the file at p is with respect to the output.
Place placeOf(const PlannedOutput& output, const std::string& p) {
  // Both sides must go through physicalPath, since they are then compared as plain text. It
  // resolves links in the parent folder but not in the last element, so a source that is itself a
  // link counts by where the link stands, not by what it points to.
  std::string source = physicalPath(p);
  std::string place = physicalPath(output.path);
  if (source == place) return Place::at;
  return output.folder && !below(place, source).empty() ? Place::inside : Place::elsewhere;
}

// The way around a refusal that the command can take: its output flag, else
// the output's own setting.
std::string elsewhereAdvice(const PlannedOutput& output, const std::string& outputFlag) {
  if (outputFlag.empty()) return format("give the %s another name with %s", output.what, output.setting);
  return "write the outputs elsewhere with " + outputFlag;
}

Error refusal(const std::string& file, const PlannedOutput& output, bool inside, const std::string& outputFlag) {
  std::string role = inside ? "inside this run's " + output.what + " " + output.path : "this run's " + output.what;
  return errorf("%s is both an application file and %s; move it out of the application folder, or %s", file, role,
                elsewhereAdvice(output, outputFlag));
}

}  // namespace

std::vector<PlannedOutput> plannedOutputs(const BuildConfig& cfg, const std::string& setupTarget) {
  const config::ResolvedPackageConfig& package = cfg.Config.Package;
  const std::string& name = package.Name;
  const std::string& version = cfg.Version;
  std::string ext = setupArtifactExtension(setupTarget);
  // For a package App at version 1.2.0, the dir target gives "App-v1.2.0" and another target gives
  // "App-Setup-1.2.0." followed by its extension.
  std::string setup =
      setupTarget == "dir" ? format("%s-v%s", name, version) : format("%s-Setup-%s.%s", name, version, ext);
  std::string update = format("%s-Update-%s", name, version);
  // Until the loop at the end joins it to the output folder, the path member of these entries
  // holds only a name.
  std::vector<PlannedOutput> planned = {
      {setupTarget == "dir" ? "setup folder" : "setup artifact",
       nameOf(package.ArtifactName, artifactNameVars(cfg, "setup", ext), setup), setupTarget == "dir",
       "package.artifactName"},
      {"update package", nameOf(package.UpdateArtifactName, artifactNameVars(cfg, "update", "bin"), update + ".bin"),
       false, "package.updateArtifactName"},
      {"update manifest",
       nameOf(package.ManifestArtifactName, artifactNameVars(cfg, "manifest", "json"), update + ".manifest.json"),
       false, "package.manifestArtifactName"},
  };
  std::string provider = config::normalizePublishProvider(cfg.Config.Publish.Provider);
  // With another provider no feed is planned, so the checks that walk this list never look at a
  // feed's place. The setting is built from the normalized provider, for instance
  // "publish.s3.latestFile".
  if (provider == "github" || provider == "generic" || provider == "s3") {
    std::string feed = config::resolvePublishLatestFile(cfg.Config);
    planned.push_back(
        {"latest feed", feed.empty() ? "latest.yml" : feed, false, "publish." + provider + ".latestFile"});
  }
  for (PlannedOutput& p : planned) p.path = path::join(cfg.OutputDir, p.path);
  return planned;
}

// Works by comparing places and changes nothing on disk. Application files are checked first, then
// the extras, then the other inputs, and the first clash ends the search.
Error refuseApplicationFilesAmongOutputs(const std::vector<PlannedOutput>& planned, const std::string& targetDir,
                                         const std::vector<std::string>& files, const std::vector<ExtraFile>& extras,
                                         const std::vector<std::string>& inputs, const std::string& outputFlag) {
  // The outputs' places below the application folder, as its files are
  // named: one pass over the names per output, not one path resolution per
  // file.
  std::string root = resolvedPath(targetDir);
  for (const PlannedOutput& output : planned) {
    std::string place = physicalPath(output.path);
    // A folder output at the application folder or above it: every
    // application file is inside it.
    if (output.folder && !files.empty() && (root == place || !below(place, root).empty())) {
      // Since every application file is inside the output here, the first one serves as the
      // example in the message.
      return refusal(path::join(targetDir, files.front()), output, true, outputFlag);
    }
    // root had its links resolved to the last element, because place has its parent resolved the
    // same way. If targetDir were a link and stayed unresolved, an output below the real folder
    // would not begin with root and the clash would be missed.
    std::string rel = below(root, place);
    if (rel.empty()) continue;
    // This is an exact text match, so the names in files must be relative to targetDir and
    // separated by '/', as rel is.
    if (std::find(files.begin(), files.end(), rel) != files.end()) {
      return refusal(path::join(targetDir, rel), output, false, outputFlag);
    }
    if (!output.folder) continue;
    for (const std::string& file : files) {
      // With rel "dist/App-v1", the file "dist/App-v1/a.txt" is refused, but "dist/App-v10/a.txt"
      // is not, thanks to the slash.
      if (file.starts_with(rel + "/")) return refusal(path::join(targetDir, file), output, true, outputFlag);
    }
  }
  for (const ExtraFile& extra : extras) {
    for (const PlannedOutput& output : planned) {
      // An extra's source may lie anywhere on disk, so the shortcut by relative names does not
      // apply and each path is resolved on its own.
      Place at = placeOf(output, extra.Path);
      if (at != Place::elsewhere) return refusal(extra.Path, output, at == Place::inside, outputFlag);
    }
  }
  for (const std::string& input : inputs) {
    if (isBlank(input)) continue;
    for (const PlannedOutput& output : planned) {
      if (placeOf(output, input) != Place::elsewhere) {
        return errorf("refusing to replace %s: it holds the build input %s", output.path, input);
      }
    }
  }
  return {};
}

Error refuseForeignPathsAtOutputs(const std::vector<PlannedOutput>& planned, const std::string& outputDir,
                                  const std::string& outputFlag) {
  for (const PlannedOutput& output : planned) {
    struct stat st {};
    // lstat does not follow links, so even a link that points nowhere counts as something standing
    // in the output's place.
    if (::lstat(output.path.c_str(), &st) != 0) continue;
    bool inside = false;
    std::string rel = path::rel(path::absolute(outputDir), path::absolute(output.path), &inside);
    // The record names outputs relative to outputDir, so whatever stands at a path outside that
    // folder cannot be vouched for and is refused. For a folder output, one unrecorded or changed
    // file inside is enough to fail the check.
    if (inside && isRecordedUnchanged(outputDir, rel)) continue;
    return errorf(
        "%s stands where this run's %s goes, and quillhaven did not write it or it was changed since; move it away, "
        "or %s",
        output.path, output.what, elsewhereAdvice(output, outputFlag));
  }
  return {};
}

}  // namespace qh::packer::outputs
