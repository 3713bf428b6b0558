#include "base/link_target.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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

}  // namespace

std::string linkTarget(const std::string& path) {
  std::string current = path;
  for (int i = 0; i < kMaxLinks; i++) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    Result<std::string> next = readLinkTarget(current);
    if (!next || next->empty()) return path;
    current = next->starts_with('/') ? *next : path::join(realFolder(current), *next);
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
