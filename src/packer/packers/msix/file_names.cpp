/*
 * Refuses extra files whose destination collides with a name the MSIX format uses itself.
 * Destinations are brought to forward slashes first, since isFootprintName splits at "/", and
 * offenders are gathered so that one error can name several.
 */
#include "packer/packers/msix/file_names.h"

#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/inputs/windows_names.h"

namespace qh::packer::msix {
namespace {

// The package's own files at its root; an extra file there would replace
// or shadow one of them.
bool isFootprintName(std::string_view destination) {
  std::string first(destination.substr(0, destination.find('/')));
  if (equalFold(first, "AppxMetadata")) return true;
  // A shorter first part means the file lies in a folder, where the names below are allowed:
  // "docs/AppxManifest.xml" passes, "appxmanifest.xml" does not. AppxMetadata is refused above as
  // a folder too.
  if (first.size() != destination.size()) return false;
  for (const char* name : {"AppxManifest.xml", "AppxBlockMap.xml", "AppxSignature.p7x", "[Content_Types].xml"}) {
    if (equalFold(first, name)) return true;
  }
  return false;
}

}  // namespace

Error checkPackageFileNames(const PackOptions& options) {
  std::vector<std::string> offenders;
  for (const ExtraFile& extra : options.ExtraFiles) {
    if (isBlank(extra.Path) || isBlank(extra.RelPath)) continue;
    std::string destination = path::toSlash(extra.RelPath);
    if (isFootprintName(destination)) {
      offenders.push_back(format(
          "package.extraFiles destination %q: the MSIX package format keeps this name for its own file", destination));
    }
  }
  return offenderListError("an MSIX package cannot hold these file names", offenders);
}

}  // namespace qh::packer::msix
