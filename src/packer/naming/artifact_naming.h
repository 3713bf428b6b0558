#pragma once
// Artifact names from the project's templates (package.artifactName,
// package.updateArtifactName, package.manifestArtifactName).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packer/outputs/rename_in_same_dir.h"
#include "packer/types.h"

namespace qh::packer {

struct ArtifactNameVars {
  std::string name;         // package.name, also ${appName}
  std::string productName;  // the trimmed resolved Name, else package.name
  std::string version;
  std::string os;    // "windows" when blank
  std::string arch;  // "amd64" when blank
  std::string type;  // "setup", "update" or "manifest"
  std::string ext;   // without the dot
};

// The variables of a build's artifact of the given type and extension.
ArtifactNameVars artifactNameVars(const BuildConfig& cfg, std::string type, std::string ext);

// The nine variables replaced in one left-to-right pass; other ${word}
// texts stay. Empty for a blank template.
Result<std::string> renderArtifactName(std::string_view tmpl, const ArtifactNameVars& vars);

// The longest file name (one path element) that file systems take.
inline constexpr size_t kMaxFileNameBytes = 255;

// The file name a non-blank template gives: rendered, with the extension
// forced, and at most kMaxFileNameBytes long.
Result<std::string> artifactFileName(std::string_view tmpl, const ArtifactNameVars& vars);

// A byte below 0x20 or DEL: refused in every file name the build makes.
bool hasControlCharacter(std::string_view text);

// The extension the setup packer of the target gives its artifact, without
// the dot: "exe", "zip", "msix", or none for the folder of "dir".
std::string setupArtifactExtension(const std::string& target);

// name with "." and ext appended unless it already ends with them (any case).
std::string ensureExt(std::string_view name, std::string_view ext);

// The paths a rename must never replace: every collected file (files,
// which must live while the result is used), the executable, the extras'
// sources, the icon, the licence and the project file.
outputs::ProtectedPaths protectedBuildInputs(const BuildConfig& cfg, const std::vector<std::string>& files,
                                             const std::vector<ExtraFile>& extras, const std::string& iconPath);

// Renames the update package, then its manifest, by their templates; a
// rename never replaces one of guarded nor the other artifact, and each
// artifact renamed joins guarded.
Error renameUpdateByTemplates(const BuildConfig& cfg, PackageResult& update, outputs::ProtectedPaths& guarded);
// Renames the setup artifact of setupTarget by package.artifactName; it
// never replaces one of guarded.
Error renameSetupByTemplate(const BuildConfig& cfg, const std::string& setupTarget, PackageResult& setup,
                            const outputs::ProtectedPaths& guarded);

}  // namespace qh::packer
