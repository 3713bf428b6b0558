#include "packer/inputs/extra_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "packer/inputs/package_path.h"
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

// The files below folder, as collectFiles lists them; links are kept as
// links, and anything else but a regular file is refused.
Error filesBelow(const std::string& folder, std::vector<std::string>& out) {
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
  out = std::move(files);
  return {};
}

Error expandFolder(const std::string& from, const std::string& prefix, const Destination& dest,
                   std::vector<ExtraFile>& out) {
  std::string folder = dest.to.empty() ? path::base(from) : dest.to;
  std::vector<std::string> files;
  Error err = filesBelow(from, files);
  for (size_t i = 0; !err && i < files.size(); ++i) {
    std::string destination = path::clean(prefix + folder + "/" + files[i]);
    err = checkDestination(destination);
    if (!err) out.push_back({path::join(from, files[i]), destination});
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
  out.push_back({from, destination});
  return {};
}

}  // namespace

Result<UserExtras> expandUserExtras(const config::ResolvedPackageConfig& package, const NeverPacked& never,
                                    Logger& logger) {
  auto root = expandExtraPaths(package.ExtraFiles, "");
  if (!root.ok()) return errorf("expand extraFiles: %w", root.error());
  auto pkg = expandExtraPaths(package.ExtraResources, "package");
  if (!pkg.ok()) return errorf("expand extraResources: %w", pkg.error());
  UserExtras extras{.root = std::move(*root), .pkg = std::move(*pkg)};
  std::vector<std::string> leftOut;
  never.leaveOutExtras(extras.root, leftOut);
  never.leaveOutExtras(extras.pkg, leftOut);
  NeverPacked::warn(logger, leftOut);
  return extras;
}

Result<std::vector<ExtraFile>> expandExtraPaths(const std::vector<config::ResolvedExtraPathConfig>& entries,
                                                std::string_view prefixText) {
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
    Error err = S_ISDIR(info.st_mode)   ? expandFolder(from, prefix, *dest, out)
                : S_ISREG(info.st_mode) ? expandFile(from, prefix, *dest, out)
                                        : notRegularFileError(from, info.st_mode);
    if (err) return err;
  }
  return out;
}

Error ensureUpdateExtraFileConflicts(std::span<const std::string> files, const std::vector<ExtraFile>& extras) {
  // Every destination claimed, by its position: the files, the reserved
  // names, then the extras. Only a digest of each is kept and sorted; two
  // claims conflict when their destinations are equal ignoring case.
  static constexpr const char* kReserved[] = {"app.dat", "settings.json"};
  const size_t reservedEnd = files.size() + std::size(kReserved);
  auto destination = [&](size_t i) -> std::string {
    if (i < files.size()) {
      std::string rel = cleanPackagePath(files[i]);
      return rel.empty() ? "package" : "package/" + rel;
    }
    if (i < reservedEnd) return kReserved[i - files.size()];
    return cleanPackagePath(extras[i - reservedEnd].RelPath);
  };
  auto claimant = [&](size_t i) -> std::string {
    if (i < files.size()) return "target:" + files[i];
    if (i < reservedEnd) return "reserved";
    return extras[i - reservedEnd].Path;
  };
  const size_t count = reservedEnd + extras.size();
  size_t firstEmpty = count;
  std::vector<std::pair<uint64_t, uint32_t>> keys(count);
  for (size_t i = 0; i < count; ++i) {
    std::string key = toLower(destination(i));
    if (namesNothing(key) && firstEmpty == count) firstEmpty = i;
    keys[i] = {std::hash<std::string>{}(key), static_cast<uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end());
  // The first claim, in claim order, of a destination claimed before, and
  // the earliest claim of that destination.
  size_t conflict = count, earlier = count;
  for (size_t run = 0; run < keys.size();) {
    size_t end = run + 1;
    while (end < keys.size() && keys[end].first == keys[run].first) ++end;
    for (size_t j = run + 1; j < end; ++j) {
      const std::string key = toLower(destination(keys[j].second));
      for (size_t k = run; k < j; ++k) {
        if (keys[j].second < conflict && toLower(destination(keys[k].second)) == key) {
          conflict = keys[j].second, earlier = keys[k].second;
          break;
        }
      }
    }
    run = end;
  }
  if (firstEmpty < conflict) return errorf("extra file destination path is empty");
  if (conflict == count) return {};
  return errorf("file path conflict: %s (from %s, already used by %s)", destination(conflict), claimant(conflict),
                claimant(earlier));
}

}  // namespace qh::packer
