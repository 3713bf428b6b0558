#include "base/link_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/dirs.h"
#include "base/path.h"
#include "base/syserror.h"

namespace qh {
namespace {

// As many links as the system follows in one lookup.
constexpr int kMaxLinks = 40;

// The folder a relative link target is read from, its own links followed.
std::string realFolder(const std::string& path) {
  std::string folder = path::dir(path);
  char resolved[PATH_MAX];
  return ::realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
}

bool isParent(std::string_view element) { return element == ".."; }

// The real folder of the longest part of elements, up to the last "..",
// that exists, joined with the elements after that part: those name
// nothing yet, so no link among them can change what a ".." does. Empty
// when that part is no folder, or nothing of it can be resolved.
std::string resolvedThroughLastParent(bool absolute, const std::vector<std::string_view>& elements) {
  size_t last = elements.size();
  while (last > 0 && !isParent(elements[last - 1])) --last;
  std::vector<std::string> prefixes{absolute ? "/" : "."};
  for (size_t i = 0; i < last; ++i) prefixes.push_back(prefixes.back() + "/" + std::string(elements[i]));
  for (size_t n = last + 1; n-- > 0;) {
    char resolved[PATH_MAX];
    if (!::realpath(prefixes[n].c_str(), resolved)) continue;
    struct stat st {};
    // Below a file nothing is found, whatever follows.
    if (n < last && (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))) return "";
    std::string p = resolved;
    for (size_t i = n; i < elements.size(); ++i) p = path::join(p, elements[i]);
    return p;
  }
  return "";
}

}  // namespace

std::string kernelPath(const std::string& p) {
  if (!path::anyElement(p, isParent)) return p;
  std::vector<std::string_view> elements;
  path::anyElement(p, [&](std::string_view element) {
    if (!element.empty() && element != ".") elements.push_back(element);
    return false;
  });
  const bool absolute = path::isAbs(p);
  std::string resolved = resolvedThroughLastParent(absolute, elements);
  if (resolved.empty()) return p;  // the system finds nothing there either
  if (absolute) return resolved;
  bool related = false;
  std::string relative = path::rel(workingDirectory(), resolved, &related);
  return related ? relative : resolved;
}

std::string linkTarget(const std::string& path) {
  std::string current = path;
  for (int i = 0; i < kMaxLinks; i++) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    Result<std::string> next = readLinkTarget(current);
    if (!next || next->empty()) return path;
    // A ".." in the text leads up from where the links before it lead.
    std::string raw = next->starts_with('/') ? *next : realFolder(current) + "/" + *next;
    if (!path::isAbs(raw)) raw = workingDirectory() + "/" + raw;
    std::string read = kernelPath(raw);
    if (path::anyElement(read, isParent)) return path;  // nothing the system can reach
    current = path::clean(read);
  }
  return path;
}

Result<std::string> readLinkTarget(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return pathError("readlink", path, errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace qh
