/*
 * Turns name templates into file names and moves finished artifacts to them. renderArtifactName
 * fills in the variables and validates the text, artifactFileName adds the extension and checks
 * the length, and renameByTemplate hands the result to renameInSameDir and stores the new path.
 * The two public rename functions share a list of guarded paths: protectedBuildInputs starts it
 * with the build's inputs, and renameUpdateByTemplates adds the update and the manifest, so a
 * setup rename given the same list afterwards is held off them too.
 */
#include "packer/naming/artifact_naming.h"

#include <array>
#include <utility>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/outputs/rename_in_same_dir.h"

namespace qh::packer {
namespace {

// Runs on the text after substitution, so a slash or colon that came in through a value such as
// the version is refused as well. Empty is possible for a filled template: "${ext}" alone renders
// to nothing for the target "dir".
Error validateRenderedName(const std::string& name) {
  if (name.empty()) return errorf("artifactName rendered to empty");
  if (name.find_first_of("/\\") != std::string::npos) {
    return errorf("artifactName must not contain path separators: %q", name);
  }
  if (name == "." || name == "..") return errorf("invalid artifactName: %q", name);
  if (name.find(':') != std::string::npos) {
    return errorf("invalid artifactName (drive letter/URL not allowed): %q", name);
  }
  if (hasControlCharacter(name)) return errorf("artifactName must not contain control characters: %q", name);
  return {};
}

// Extension of the last element without the dot, lower-cased.
std::string lowerExtension(std::string_view artifact) {
  // Cutting at the last separator first keeps a dot in a folder name out of it: "out.d/demo" gives
  // "", and "out.d/Demo.EXE" gives "exe".
  size_t slash = artifact.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? artifact : artifact.substr(slash + 1);
  size_t dot = last.rfind('.');
  return dot == std::string_view::npos ? "" : toLower(last.substr(dot + 1));
}

// The pointer leads into result.Artifacts, so it holds only while that vector is not resized; it
// is null when there is no manifest.
Artifact* firstManifest(PackageResult& result) {
  for (Artifact& artifact : result.Artifacts) {
    if (artifact.Type == ArtifactTypeManifest) return &artifact;
  }
  return nullptr;
}

// Renders a non-blank template, forces the extension and renames the
// artifact, storing its new path.
Error renameByTemplate(const std::string& tmpl, const ArtifactNameVars& vars, std::string& artifactPath,
                       const outputs::ProtectedPaths& guarded) {
  if (isBlank(tmpl)) return {};
  auto name = artifactFileName(tmpl, vars);
  if (!name.ok()) return name.error();
  auto renamed = outputs::renameInSameDir(artifactPath, *name, guarded);
  if (!renamed.ok()) return renamed.error();
  // Stored only after the rename succeeded, so on an error the caller still has the old path.
  artifactPath = *renamed;
  return {};
}

}  // namespace

bool hasControlCharacter(std::string_view text) {
  // The bytes are read as unsigned because a signed char would make UTF-8 bytes negative: 0xC3
  // would become -61, fall below 0x20 and be refused.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

Result<std::string> renderArtifactName(std::string_view tmpl, const ArtifactNameVars& vars) {
  if (isBlank(tmpl)) return std::string();
  const std::string_view os = isBlank(vars.os) ? std::string_view("windows") : std::string_view(vars.os);
  const std::string_view arch = isBlank(vars.arch) ? std::string_view("amd64") : std::string_view(vars.arch);
  const std::array<std::pair<std::string_view, std::string_view>, 9> table = {{
      {"${name}", vars.name},
      {"${appName}", vars.name},
      {"${productName}", vars.productName},
      {"${version}", vars.version},
      {"${os}", os},
      {"${platform}", "windows"},
      {"${arch}", arch},
      {"${type}", vars.type},
      {"${ext}", vars.ext},
  }};
  std::string rendered;
  // Each turn consumes a whole variable or one byte. Inserted values are not scanned again, so a
  // name that holds "${version}" keeps that text. With name "demo" and version "1.2",
  // "${name}-${version}" gives "demo-1.2".
  for (size_t i = 0; i < tmpl.size();) {
    bool replaced = false;
    if (tmpl.compare(i, 2, "${") == 0) {
      for (const auto& [variable, value] : table) {
        if (tmpl.compare(i, variable.size(), variable) == 0) {
          rendered += value;
          i += variable.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) rendered += tmpl[i++];
  }
  rendered = trim(rendered);
  if (Error err = validateRenderedName(rendered)) return err;
  return rendered;
}

ArtifactNameVars artifactNameVars(const BuildConfig& cfg, std::string type, std::string ext) {
  const config::ResolvedConfig& resolved = cfg.Config;
  std::string product = trim(resolved.Name);
  if (product.empty()) product = resolved.Package.Name;
  // The order follows the fields of ArtifactNameVars; the two empty strings are os and arch, which
  // renderArtifactName replaces with its defaults.
  return {resolved.Package.Name, product, cfg.Version, "", "", std::move(type), std::move(ext)};
}

Result<std::string> artifactFileName(std::string_view tmpl, const ArtifactNameVars& vars) {
  auto rendered = renderArtifactName(tmpl, vars);
  if (!rendered.ok()) return rendered.error();
  std::string name = ensureExt(*rendered, vars.ext);
  // Measured after the extension is added: 251 bytes plus ".bin" make 255 and pass, 252 make 256
  // and fail.
  if (name.size() > kMaxFileNameBytes) {
    return errorf("artifactName gives a name of %d bytes, more than the %d a file name may have: %q", name.size(),
                  kMaxFileNameBytes, name);
  }
  return name;
}

// The match is exact, and a target not listed here counts as an "exe" one.
std::string setupArtifactExtension(const std::string& target) {
  if (target == "dir") return "";
  if (target == "zip" || target == "msix") return target;
  return "exe";
}

// A different extension is kept and added to: "demo.zip" with "exe" becomes "demo.zip.exe", while
// "Demo.EXE" stays as it is. An empty name or extension adds nothing.
std::string ensureExt(std::string_view nameText, std::string_view extText) {
  std::string name = trim(nameText);
  if (!extText.empty() && extText.front() == '.') extText.remove_prefix(1);
  std::string ext = toLower(trim(extText));
  if (name.empty() || ext.empty()) return name;
  if (toLower(name).ends_with("." + ext)) return name;
  return name + "." + ext;
}

outputs::ProtectedPaths protectedBuildInputs(const BuildConfig& cfg, const std::vector<std::string>& files,
                                             const std::vector<ExtraFile>& extras, const std::string& iconPath) {
  outputs::ProtectedPaths inputs;
  const config::ResolvedPackageConfig& package = cfg.Config.Package;
  inputs.targetDir = package.Target;
  // Only the address of the list is stored, so a temporary passed as files would leave it
  // dangling.
  inputs.names = &files;
  inputs.paths.push_back(package.ExecutablePath);
  for (const ExtraFile& extra : extras) inputs.paths.push_back(extra.Path);
  inputs.paths.push_back(iconPath);
  inputs.paths.push_back(cfg.LicensePath);
  inputs.paths.push_back(cfg.ProjectFile);
  return inputs;
}

Error renameUpdateByTemplates(const BuildConfig& cfg, PackageResult& update, outputs::ProtectedPaths& guarded) {
  const config::ResolvedConfig& resolved = cfg.Config;
  ArtifactNameVars vars = artifactNameVars(cfg, "update", "bin");
  Artifact* manifest = firstManifest(update);
  // The manifest's current path is guarded in a copy, for the update's rename alone. Added to
  // guarded itself, it would stay there as a stale entry once the manifest had moved.
  outputs::ProtectedPaths guardedWithManifest = guarded;
  if (manifest) guardedWithManifest.paths.push_back(manifest->Path);
  if (Error err = renameByTemplate(resolved.Package.UpdateArtifactName, vars, update.Path, guardedWithManifest)) {
    return err;
  }
  // Added before the manifest is renamed, so the manifest cannot replace the update. If that later
  // rename fails, the update keeps its new name.
  guarded.paths.push_back(update.Path);
  if (!manifest) return {};
  vars.type = "manifest";
  vars.ext = "json";
  if (Error err = renameByTemplate(resolved.Package.ManifestArtifactName, vars, manifest->Path, guarded)) return err;
  guarded.paths.push_back(manifest->Path);
  return {};
}

Error renameSetupByTemplate(const BuildConfig& cfg, const std::string& setupTarget, PackageResult& setup,
                            const outputs::ProtectedPaths& guarded) {
  // A folder has no extension, but its name may hold dots: "demo-1.2.0" would otherwise yield "0"
  // and have ".0" forced onto the new name.
  std::string ext = setupTarget == "dir" ? "" : lowerExtension(setup.Path);
  ArtifactNameVars vars = artifactNameVars(cfg, "setup", ext);
  return renameByTemplate(cfg.Config.Package.ArtifactName, vars, setup.Path, guarded);
}

}  // namespace qh::packer
