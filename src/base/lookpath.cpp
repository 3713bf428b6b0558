/*
 * Resolves a tool's name to a path that can be run. lookPath fetches PATH and leaves the work to
 * lookPathIn, which sends a name with a slash to checkExplicit and otherwise returns the first hit
 * among the absolute folders, in list order. The file tests use stat, so links are followed.
 */
#include "base/lookpath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"

namespace qh {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

namespace {

Error checkExplicit(std::string_view name) {
  std::string path(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errorf("exec: %q: %w", name, pathError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
    // A folder or other non-regular file gives this same permission error.
    return errorf("exec: %q: %s", name, errnoText(EACCES));
  }
  return Error();
}

}  // namespace

Result<std::string> lookPathIn(std::string_view name, std::string_view pathList) {
  if (name.empty()) return errorf("executable %q not found in PATH", name);
  if (name.find('/') != std::string_view::npos) {
    if (Error err = checkExplicit(name)) return err;
    return std::string(name);
  }
  for (const std::string& folder : split(pathList, ":")) {
    // An empty entry means the working directory; like relative entries it
    // would let a file dropped into the project folder run as a tool.
    if (folder.empty() || !path::isAbs(folder)) continue;
    std::string candidate = path::join(folder, name);
    // A file that fails the test does not end the search; later folders are still tried.
    if (isExecutableFile(candidate)) return candidate;
  }
  return errorf("executable %q not found in PATH", name);
}

Result<std::string> lookPath(std::string_view name) {
  const char* pathList = std::getenv("PATH");
  return lookPathIn(name, pathList ? pathList : "");
}

}  // namespace qh
