// Application files named as this application's outputs that no record covers.
#include "packer/outputs/unrecorded_outputs.h"

#include <algorithm>
#include <set>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/outputs/planned_outputs.h"

namespace qh::packer::outputs {
namespace {

// Stands for the version in a rendered name: a mark no name holds.
constexpr std::string_view kAnyVersion = "\xE2\x81\xA3";
constexpr size_t kNamesShown = 5;

// A name with the version in it, as the pieces between the versions.
struct NamePattern {
  // At least two pieces, as only names holding the mark become patterns. The first or last is
  // empty when the name starts or ends with the version.
  std::vector<std::string> pieces;
  bool folder = false;

  // Anchors the first and last pieces at the ends of the name and looks for the others in order
  // between them. With the pieces "Demo-Setup-" and ".zip", "Demo-Setup-1.2.zip" gives at 11 and
  // end 14 and matches; "Demo-Setup-.zip" gives 11 for both and does not.
  bool matches(std::string_view name) const {
    // The length check keeps the first and last pieces from sharing characters, so end never falls
    // below at.
    if (!name.starts_with(pieces.front()) || name.size() < pieces.front().size() + pieces.back().size()) return false;
    size_t at = pieces.front().size();
    size_t end = name.size() - pieces.back().size();
    if (!name.substr(end).starts_with(pieces.back())) return false;
    for (size_t i = 1; i + 1 < pieces.size(); ++i) {
      // Searching from at + 1 leaves one character or more for the version before this piece; the
      // check against end does the same for the version after it.
      size_t found = name.find(pieces[i], at + 1);
      if (found == std::string_view::npos || found + pieces[i].size() >= end) return false;
      at = found + pieces[i].size();
    }
    return end > at;  // every version is one character at least
  }

  std::string glob() const { return join(pieces, "*") + (folder ? "/" : ""); }
};

// Plans the outputs of a copy of cfg whose version is the mark, so the names come from the same
// planning as real ones, then cuts each name at the mark.
std::vector<NamePattern> outputPatterns(const BuildConfig& cfg, const std::string& setupTarget) {
  BuildConfig anyVersion = cfg;
  anyVersion.Version = std::string(kAnyVersion);
  anyVersion.OutputDir = "";
  std::vector<NamePattern> patterns;
  for (const PlannedOutput& output : plannedOutputs(anyVersion, setupTarget)) {
    std::string name = path::base(output.path);
    if (!contains(name, kAnyVersion)) continue;  // one name for every version: its own checks cover it
    patterns.push_back({split(name, kAnyVersion), output.folder});
  }
  return patterns;
}

}  // namespace

NamedAsOutputs filesNamedAsOutputs(const BuildConfig& cfg, const std::string& setupTarget,
                                   const std::vector<std::string>& files) {
  NamedAsOutputs named;
  std::vector<NamePattern> patterns = outputPatterns(cfg, setupTarget);
  std::set<std::string> folders;
  for (const std::string& file : files) {
    std::vector<std::string> elements = split(file, "/");
    for (const NamePattern& p : patterns) {
      if (!p.folder && p.matches(elements.back())) {
        named.entries.push_back(file);
      } else if (p.folder && elements.size() > 1) {
        // The last element is the file itself, so only its parents are tried, outermost first:
        // "old/Demo-1.2/bin/app" is reported as "old/Demo-1.2/".
        auto parent = std::find_if(elements.begin(), elements.end() - 1, [&](const auto& e) { return p.matches(e); });
        if (parent == elements.end() - 1) continue;
        std::string folder = join(std::vector<std::string>(elements.begin(), parent + 1), "/") + "/";
        // The many files of one output folder give a single entry.
        if (folders.insert(folder).second) named.entries.push_back(folder);
      } else {
        continue;
      }
      if (named.exclusion.empty()) named.exclusion = std::string("!").append(p.glob());
      // One matching pattern is enough; going on could list the same file twice.
      break;
    }
  }
  return named;
}

void warnUnrecordedOutputs(Logger& logger, const NamedAsOutputs& named) {
  if (named.entries.empty()) return;
  // With seven entries, five are named and " and 2 more" follows.
  size_t shown = std::min(named.entries.size(), kNamesShown);
  std::string names = join(std::vector<std::string>(named.entries.begin(), named.entries.begin() + shown), ", ");
  if (named.entries.size() > shown) names += format(" and %d more", named.entries.size() - shown);
  logger.warn(
      format("Packing %d earlier output(s) of this application that no output record covers: %s; leave "
             "them out with a source.files line such as %q, or write the outputs outside the application "
             "folder with --output",
             named.entries.size(), names, named.exclusion));
}

}  // namespace qh::packer::outputs
