#include "packer/packers/msix/file_names.h"

#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/packers/msix/identity.h"

namespace qh::packer::msix {
namespace {

constexpr size_t kListedOffenders = 10;

// The package's own files at its root; an extra file there would replace
// or shadow one of them.
bool isFootprintName(std::string_view destination) {
  std::string first(destination.substr(0, destination.find('/')));
  if (equalFold(first, "AppxMetadata")) return true;
  if (first.size() != destination.size()) return false;
  for (const char* name : {"AppxManifest.xml", "AppxBlockMap.xml", "AppxSignature.p7x", "[Content_Types].xml"}) {
    if (equalFold(first, name)) return true;
  }
  return false;
}

// The first element of a '/'-separated path that Windows cannot hold, with
// the reason; empty when there is none. "." and ".." name no file; a path
// that leaves the package is refused when it is staged.
std::string pathProblem(std::string_view path) {
  for (const std::string& element : split(path, "/")) {
    if (element == "." || element == "..") continue;
    if (std::string problem = windowsNameProblem(element); !problem.empty()) return problem;
  }
  return "";
}

}  // namespace

std::string windowsNameProblem(std::string_view name) {
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return format("holds the control character 0x%02X, which Windows file names cannot hold", byte);
    if (std::string_view("<>:\"|?*\\").find(c) != std::string_view::npos) {
      return format("holds '%s', which Windows file names cannot hold", std::string(1, c));
    }
  }
  if (name.ends_with('.')) return "ends in a dot, which Windows drops from file names";
  if (name.ends_with(' ')) return "ends in a space, which Windows drops from file names";
  std::string_view stem = name.substr(0, name.find('.'));
  if (isReservedDeviceName(stem)) return format("%q is a device name that Windows reserves", stem);
  return "";
}

Error checkPackageFileNames(const PackOptions& options) {
  std::vector<std::string> offenders;
  auto note = [&offenders](std::string line) { offenders.push_back(std::move(line)); };
  for (const std::string& file : options.Files) {
    if (std::string problem = pathProblem(file); !problem.empty()) note(format("%q: %s", file, problem));
  }
  for (const ExtraFile& extra : options.ExtraFiles) {
    if (isBlank(extra.Path) || isBlank(extra.RelPath)) continue;
    std::string destination = path::toSlash(extra.RelPath);
    if (isFootprintName(destination)) {
      note(format("package.extraFiles destination %q: the MSIX package format keeps this name for its own file",
                  destination));
    } else if (std::string problem = pathProblem(destination); !problem.empty()) {
      note(format("extra file destination %q: %s", destination, problem));
    }
  }
  if (offenders.empty()) return Error();
  size_t listed = std::min(offenders.size(), kListedOffenders);
  std::string text = format("an MSIX package cannot hold these file names (%d in all):", offenders.size());
  for (size_t i = 0; i < listed; ++i) text += "\n  " + offenders[i];
  if (offenders.size() > listed) text += format("\n  and %d more", offenders.size() - listed);
  return newError(text);
}

}  // namespace qh::packer::msix
