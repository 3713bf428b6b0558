#include "packer/inputs/extra_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "packer/inputs/application_links.h"
#include "packer/inputs/package_path.h"
#include "packer/targets/setup_targets.h"
#include "util/files.h"

namespace qh::packer {
namespace {

std::string normalizePrefix(std::string_view prefix) {
  std::string text = trim(prefix);
  if (text.empty()) return text;
  text = path::toSlash(text);
  if (!text.empty() && text.front() == '/') text.erase(0, 1);
  if (!text.empty() && text.back() == '/') text.pop_back();
  return text + "/";
}

bool escapesRoot(std::string_view dest) { return dest.empty() || namesNothing(dest) || leavesPackage(dest); }

// A destination inside the package; ':' would name a drive, a URL or an
// alternate data stream on the installing machine.
Error checkDestination(const std::string& dest) {
  if (escapesRoot(dest) || dest.find(':') != std::string::npos) {
    return errorf("extra path destination is invalid: %s", dest);
  }
  return {};
}

struct Destination {
  std::string to;  // cleaned; empty for none
  bool intoFolder = false;
};

Result<Destination> cleanDestination(const config::ResolvedExtraPathConfig& entry, const std::string& from) {
  std::string to = trim(entry.To);
  if (to.empty()) to = path::base(from);
  to = path::toSlash(to);
  Destination dest;
  if (!to.empty() && to.back() == '/') {
    dest.intoFolder = true;
    to.pop_back();
  }
  to = path::clean(to);
  if (to == ".") to.clear();
  if (to.starts_with("/") || to == ".." || to.starts_with("../")) {
    return errorf("extra path to is invalid (absolute path or .. not allowed): %q", entry.To);
  }
  if (to.find(':') != std::string::npos) {
    return errorf("extra path to is invalid (drive letter/URL not allowed): %q", entry.To);
  }
  dest.to = to;
  return dest;
}

// A file below a source folder: its name below the folder, and the file
// the layout reads.
struct FolderFile {
  std::string name, source;
};

// A link in a source folder as the layout takes it: as the link itself,
// which must lead to the folder's files by a relative path
// (checkLinksBelow), or as the file it leads to, wherever that lies.
Error takeLinks(const std::string& folder, const std::vector<std::string>& links, FolderLinks taken) {
  if (taken == FolderLinks::carried) {
    if (Error bad = checkLinksBelow(folder, folder, links, true)) return bad;
  } else {
    for (const std::string& link : links) {
      if (Error bad = checkLinkLeadsSomewhere(folder, link)) return bad;
    }
  }
  for (const std::string& link : links) {
    if (util::dirExists(path::join(folder, link))) {
      return errorf(
          "%s is a link to a folder; extra files are taken one file at a time: name the folder it "
          "leads to as an extra path of its own",
          link);
    }
    if (taken == FolderLinks::followed) {
      std::string leadsTo = linkTarget(path::join(folder, link));
      struct stat info {};
      if (::stat(leadsTo.c_str(), &info) != 0) return pathError("stat", leadsTo, errno);
      if (!S_ISREG(info.st_mode)) return notRegularFileError(leadsTo, info.st_mode);
    }
  }
  return {};
}

// The files below folder, as collectFiles lists them; anything else but a
// regular file or a link is refused, and links are taken as takeLinks says.
Error filesBelow(const std::string& folder, FolderLinks taken, std::vector<FolderFile>& out) {
  std::vector<std::string> links;
  auto [files, err] = util::collectFiles(folder, &links);
  auto link = links.begin();
  for (const std::string& file : files) {
    if (link != links.end() && *link == file) {
      ++link;
      continue;
    }
    std::string full = path::join(folder, file);
    struct stat info {};
    if (::lstat(full.c_str(), &info) != 0) return pathError("lstat", full, errno);
    if (!S_ISREG(info.st_mode)) return notRegularFileError(full, info.st_mode);
  }
  if (err) return err;
  if (Error bad = takeLinks(folder, links, taken)) return bad;
  out.clear();
  link = links.begin();
  for (std::string& file : files) {
    std::string source = path::join(folder, file);
    if (link != links.end() && *link == file) {
      ++link;
      if (taken == FolderLinks::followed) source = linkTarget(source);
    }
    out.push_back({std::move(file), std::move(source)});
  }
  return {};
}

Error expandFolder(const std::string& from, const std::string& prefix, const Destination& dest, FolderLinks taken,
                   std::vector<ExtraFile>& out) {
  std::string folder = dest.to.empty() ? path::base(from) : dest.to;
  std::vector<FolderFile> files;
  Error err = filesBelow(from, taken, files);
  for (size_t i = 0; !err && i < files.size(); ++i) {
    std::string destination = path::clean(prefix + folder + "/" + files[i].name);
    err = checkDestination(destination);
    if (!err) out.push_back({std::move(files[i].source), destination});
  }
  if (err) return errorf("failed to expand directory %s: %w", from, err);
  return {};
}

Error expandFile(const std::string& from, const std::string& prefix, const Destination& dest,
                 std::vector<ExtraFile>& out) {
  std::string name = path::base(from);
  std::string inside = dest.to.empty() ? name : dest.intoFolder ? dest.to + "/" + name : dest.to;
  std::string destination = path::clean(prefix + inside);
  if (Error err = checkDestination(destination)) return err;
  // A file named through a link is the file it leads to: the link's own
  // target text means nothing at the destination.
  out.push_back({linkTarget(from), destination});
  return {};
}

// One name a destination claims: the whole destination (a file) or, for
// each folder on the way to it, its first `length` bytes.
struct Claim {
  static constexpr uint32_t kFile = UINT32_MAX;
  uint64_t hash;
  uint32_t owner;   // the destination's position in claim order
  uint32_t length;  // kFile for the file itself
  // A destination claims its file first, then its folders from the top,
  // so a conflict of the whole destination is the one reported.
  uint32_t rank() const { return length == kFile ? 0 : length + 1; }
  bool claimedBefore(const Claim& other) const {
    return std::pair(owner, rank()) < std::pair(other.owner, other.rank());
  }
  bool operator<(const Claim& other) const { return hash != other.hash ? hash < other.hash : claimedBefore(other); }
};

// The claimed destinations in claim order: the application files, the
// reserved names, then the extras.
class Destinations {
 public:
  Destinations(std::span<const std::string> files, const std::vector<ExtraFile>& extras)
      : files_(files), extras_(extras), reservedEnd_(files.size() + std::size(kReserved)) {}

  size_t size() const { return reservedEnd_ + extras_.size(); }
  std::string at(size_t i) const {
    if (i < files_.size()) {
      std::string rel = cleanPackagePath(files_[i]);
      return rel.empty() ? "package" : "package/" + rel;
    }
    if (i < reservedEnd_) return kReserved[i - files_.size()];
    return cleanPackagePath(extras_[i - reservedEnd_].RelPath);
  }
  std::string claimant(size_t i) const {
    if (i < files_.size()) return "target:" + files_[i];
    if (i < reservedEnd_) return "reserved";
    return extras_[i - reservedEnd_].Path;
  }
  // The name a claim takes, as spelled.
  std::string name(const Claim& c) const {
    std::string whole = at(c.owner);
    return c.length == Claim::kFile ? whole : whole.substr(0, c.length);
  }

 private:
  static constexpr const char* kReserved[] = {"app.dat", "settings.json"};
  std::span<const std::string> files_;
  const std::vector<ExtraFile>& extras_;
  size_t reservedEnd_;
};

// Every claim of every destination. A folder the destination before spells
// the same way is claimed once: folders of one spelling never conflict, and
// the walk lists a folder's files together.
std::vector<Claim> claimsOf(const Destinations& destinations, size_t& firstEmpty) {
  std::vector<Claim> claims;
  claims.reserve(destinations.size());
  firstEmpty = destinations.size();
  std::string previous;
  for (size_t i = 0; i < destinations.size(); ++i) {
    std::string destination = destinations.at(i);
    const std::string lower = toLower(destination);
    const auto owner = static_cast<uint32_t>(i);
    claims.push_back({std::hash<std::string_view>{}(lower), owner, Claim::kFile});
    if (namesNothing(lower)) {
      if (firstEmpty == destinations.size()) firstEmpty = i;
      continue;
    }
    const size_t shared =
        std::mismatch(destination.begin(), destination.end(), previous.begin(), previous.end()).first -
        destination.begin();
    for (size_t slash = destination.find('/'); slash != std::string::npos; slash = destination.find('/', slash + 1)) {
      if (slash < shared) continue;
      claims.push_back({std::hash<std::string_view>{}(std::string_view(lower).substr(0, slash)), owner,
                        static_cast<uint32_t>(slash)});
    }
    previous = std::move(destination);
  }
  return claims;
}

// Two claims of one name in lower case conflict unless both are folders
// spelled the same way.
bool conflicting(const Destinations& destinations, const Claim& a, const Claim& b) {
  std::string nameA = destinations.name(a), nameB = destinations.name(b);
  if (toLower(nameA) != toLower(nameB)) return false;
  return a.length == Claim::kFile || b.length == Claim::kFile || nameA != nameB;
}

Error conflictError(const Destinations& destinations, const Claim& later, const Claim& earlier) {
  std::string from = destinations.claimant(later.owner), by = destinations.claimant(earlier.owner);
  std::string laterName = destinations.name(later), earlierName = destinations.name(earlier);
  if (later.length == Claim::kFile && earlier.length == Claim::kFile) {
    return errorf("file path conflict: %s (from %s, already used by %s)", laterName, from, by);
  }
  if (laterName == earlierName) {
    return errorf("file path conflict: %s is both a file and a folder (from %s, already used by %s)", laterName, from,
                  by);
  }
  auto kind = [](const Claim& c) { return c.length == Claim::kFile ? "file" : "folder"; };
  return errorf(
      "file path conflict: %s %s and %s %s differ only in letter case, which Windows does not tell apart (from %s, "
      "already used by %s)",
      kind(later), laterName, kind(earlier), earlierName, from, by);
}

}  // namespace

Result<UserExtras> expandUserExtras(const config::ResolvedPackageConfig& package, const NeverPacked& never,
                                    Logger& logger) {
  const FolderLinks taken = setupLayoutCarriesLinks(package.Targets) ? FolderLinks::carried : FolderLinks::followed;
  auto root = expandExtraPaths(package.ExtraFiles, "", taken);
  if (!root.ok()) return errorf("expand extraFiles: %w", root.error());
  auto pkg = expandExtraPaths(package.ExtraResources, "package", taken);
  if (!pkg.ok()) return errorf("expand extraResources: %w", pkg.error());
  UserExtras extras{.root = std::move(*root), .pkg = std::move(*pkg)};
  std::vector<std::string> leftOut;
  never.leaveOutExtras(extras.root, leftOut);
  never.leaveOutExtras(extras.pkg, leftOut);
  NeverPacked::warn(logger, leftOut);
  return extras;
}

Result<std::vector<ExtraFile>> expandExtraPaths(const std::vector<config::ResolvedExtraPathConfig>& entries,
                                                std::string_view prefixText, FolderLinks taken) {
  std::vector<ExtraFile> out;
  std::string prefix = normalizePrefix(prefixText);
  for (const config::ResolvedExtraPathConfig& entry : entries) {
    std::string from = trim(entry.From);
    if (from.empty()) continue;
    from = util::stripExtendedPathPrefix(from);
    struct stat info;
    if (::stat(from.c_str(), &info) != 0) {
      return errorf("extra path %q does not exist: %w", from, pathError("stat", from, errno));
    }
    auto dest = cleanDestination(entry, from);
    if (!dest.ok()) return dest.error();
    Error err = S_ISDIR(info.st_mode)   ? expandFolder(from, prefix, *dest, taken, out)
                : S_ISREG(info.st_mode) ? expandFile(from, prefix, *dest, out)
                                        : notRegularFileError(from, info.st_mode);
    if (err) return err;
  }
  return out;
}

Error ensureUpdateExtraFileConflicts(std::span<const std::string> files, const std::vector<ExtraFile>& extras) {
  // Only a hash of each claimed name is kept and sorted; the names of
  // claims that share a hash are compared in claim order.
  const Destinations destinations(files, extras);
  size_t firstEmpty = 0;
  std::vector<Claim> claims = claimsOf(destinations, firstEmpty);
  std::sort(claims.begin(), claims.end());
  // The first claim, in claim order, that conflicts with an earlier one.
  const Claim* conflict = nullptr;
  const Claim* earlier = nullptr;
  for (size_t run = 0; run < claims.size();) {
    size_t end = run + 1;
    while (end < claims.size() && claims[end].hash == claims[run].hash) ++end;
    for (size_t j = run + 1; j < end; ++j) {
      if (conflict && !claims[j].claimedBefore(*conflict)) break;
      for (size_t k = run; k < j; ++k) {
        if (conflicting(destinations, claims[k], claims[j])) {
          conflict = &claims[j], earlier = &claims[k];
          break;
        }
      }
    }
    run = end;
  }
  if (firstEmpty < (conflict ? conflict->owner : destinations.size())) {
    return errorf("extra file destination path is empty");
  }
  if (!conflict) return {};
  return conflictError(destinations, *conflict, *earlier);
}

}  // namespace qh::packer
