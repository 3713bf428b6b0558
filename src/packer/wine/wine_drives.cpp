/*
 * Turns host paths into Windows paths by matching them against the folders a prefix's drive links
 * resolve to. ofPrefix reads the links once into a map; toWindows then makes the path absolute,
 * picks the drive with the longest matching root and turns the slashes round.
 */
#include "packer/wine/wine_drives.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "base/folder_entries.h"
#include "base/path.h"
#include "base/strings.h"

namespace qh::packer::wine {
namespace {

// The folder a "dosdevices" link points to, resolved; empty when the link
// is broken or no link.
std::string linkTarget(const std::string& devices, const std::string& name) {
  char target[PATH_MAX];
  ssize_t n = ::readlink(path::join(devices, name).c_str(), target, sizeof(target) - 1);
  if (n <= 0) return "";
  // readlink writes no terminating NUL, so the string is built from the returned length.
  std::string link(target, static_cast<size_t>(n));
  // A relative link such as "../drive_c" counts from the dosdevices folder, not from the working
  // directory.
  std::string joined = path::isAbs(link) ? path::clean(link) : path::join(devices, link);
  char resolved[PATH_MAX];
  return ::realpath(joined.c_str(), resolved) ? std::string(resolved) : "";
}

bool isDriveName(const std::string& name) {
  return name.size() == 2 && name[1] == ':' && name[0] >= 'a' && name[0] <= 'z';
}

// True when root holds p; rest is then p's part below root.
bool below(const std::string& root, const std::string& p, std::string* rest) {
  // The root folder needs its own case: the test below expects a slash right after root, which
  // "/tmp" does not have at index 1.
  if (root == "/") {
    *rest = p.substr(1);
    return true;
  }
  if (p == root) {
    rest->clear();
    return true;
  }
  // The slash test keeps root "/a/b" from holding "/a/bc".
  if (p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/') {
    *rest = p.substr(root.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

DriveMap DriveMap::ofPrefix(const std::string& prefix) {
  std::vector<Drive> drives;
  std::string devices = path::join(prefix, "dosdevices");
  if (prefix.empty()) return DriveMap({{'Z', "/"}});
  Result<std::vector<FolderEntry>> entries = readFolderEntries(devices);
  if (!entries.ok()) return DriveMap({{'Z', "/"}});
  for (const FolderEntry& entry : *entries) {
    const std::string& name = entry.name;
    // Passes over other entries, such as "c::" or "com1".
    if (!isDriveName(name)) continue;
    std::string root = linkTarget(devices, name);
    if (!root.empty()) drives.push_back({static_cast<char>(name[0] - 'a' + 'A'), root});
  }
  return DriveMap(std::move(drives));
}

std::string DriveMap::toWindows(const std::string& hostPath) const {
  std::string p = path::absolute(hostPath);
  const Drive* best = nullptr;
  std::string bestRest;
  // With Z: on "/" and C: on "/w/drive_c", the path "/w/drive_c/x.exe" fits both and becomes
  // C:\x.exe.
  for (const Drive& drive : drives_) {
    std::string rest;
    if (!below(drive.root, p, &rest)) continue;
    // The closest drive wins; between equals, the first letter.
    if (!best || drive.root.size() > best->root.size() ||
        (drive.root.size() == best->root.size() && drive.letter < best->letter)) {
      best = &drive;
      bestRest = rest;
    }
  }
  // An absolute p starts with a slash, which supplies the backslash after "unix".
  if (!best) return "\\\\?\\unix" + replaceAll(p, "/", "\\");
  return std::string(1, best->letter) + ":\\" + replaceAll(bestRest, "/", "\\");
}

}  // namespace qh::packer::wine
