// The files no package carries: the signing certificate and the tool's settings folder.
#include "packer/inputs/never_packed.h"

#include <algorithm>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/outputs/rename_in_same_dir.h"
#include "util/files.h"

namespace qh::packer {
namespace {

constexpr std::string_view kSettingsFolder = ".quillhaven-cli";
constexpr size_t kNamesShown = 5;

// Matches the name only as a whole path component: "a/.quillhaven-cli/x" counts, while
// ".quillhaven-cli-old/x" does not, because the byte after the name is '-'. A path that ends with
// the name counts too.
bool hasSettingsFolder(std::string_view rel) {
  for (size_t at = rel.find(kSettingsFolder); at != std::string_view::npos; at = rel.find(kSettingsFolder, at + 1)) {
    size_t end = at + kSettingsFolder.size();
    if ((at == 0 || rel[at - 1] == '/') && (end == rel.size() || rel[end] == '/')) return true;
  }
  return false;
}

}  // namespace

NeverPacked::NeverPacked(const config::ResolvedConfig& config, const std::string& root)
    : realRoot_(outputs::resolvedPath(root)) {
  // With no certificate named, certificate_ stays empty, which switches off the certificate
  // comparisons; the settings folder is still looked for.
  if (!config.Signing || isBlank(config.Signing->Windows.Pfx)) return;
  auto pfx = util::normalizePath(trim(config.Signing->Windows.Pfx));
  if (!pfx.ok()) return;
  certificate_ = outputs::resolvedPath(*pfx);
  bool inside = false;
  std::string rel = path::rel(realRoot_, certificate_, &inside);
  // Kept so that holds can recognize the certificate by comparing relative names, without
  // resolving each ordinary file.
  if (inside && !rel.starts_with("../")) certificateRel_ = rel;
}

bool NeverPacked::holdsReal(const std::string& real) const {
  if (!certificate_.empty() && real == certificate_) return true;
  bool inside = false;
  // Only the part below the root is searched, so a settings folder above the application folder
  // does not rule out everything in it.
  std::string rel = path::rel(realRoot_, real, &inside);
  return inside && !rel.starts_with("../") && hasSettingsFolder(rel);
}

bool NeverPacked::holds(const std::string& rel, bool link) const {
  if (hasSettingsFolder(rel) || (!certificateRel_.empty() && rel == certificateRel_)) return true;
  // A link may have a harmless name yet lead to the certificate or into the settings folder, so
  // its resolved path is judged as well.
  return link && holdsReal(outputs::resolvedPath(path::join(realRoot_, rel)));
}

bool NeverPacked::holdsBelowLink(const std::string& name, const std::string& real) const {
  return hasSettingsFolder(name) || holdsReal(real);
}

bool NeverPacked::holdsExtra(const ExtraFile& extra) const {
  // The folder test looks at the destination, with slashes unified because hasSettingsFolder
  // splits on '/' only. The certificate test looks at the source.
  if (hasSettingsFolder(path::toSlash(extra.RelPath))) return true;
  return !certificate_.empty() && outputs::resolvedPath(extra.Path) == certificate_;
}

void NeverPacked::leaveOutExtras(std::vector<ExtraFile>& extras, std::vector<std::string>& leftOut) const {
  std::erase_if(extras, [&](const ExtraFile& extra) {
    if (!holdsExtra(extra)) return false;
    // Appends without clearing, so several lists can share one warning.
    leftOut.push_back(extra.Path);
    return true;
  });
}

void NeverPacked::warn(Logger& logger, const std::vector<std::string>& leftOut) {
  if (leftOut.empty()) return;
  std::vector<std::string> shown(leftOut.begin(), leftOut.begin() + std::min(leftOut.size(), kNamesShown));
  std::string names = join(shown, ", ");
  // Seven files give five names followed by " and 2 more".
  if (leftOut.size() > shown.size()) names += format(" and %d more", leftOut.size() - shown.size());
  logger.warn(
      format("Left out %d file(s) that are never packed, the certificate of signing.windows.pfx and "
             "the tool's own %s folder: %s",
             leftOut.size(), kSettingsFolder, names));
}

}  // namespace qh::packer
