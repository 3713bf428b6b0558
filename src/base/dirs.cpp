#include "base/dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/path.h"
#include "base/syserror.h"

namespace qh {

namespace {

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Error makeDirs(const std::string& target, mode_t mode) {
  if (target.empty()) return pathError("mkdir", target, ENOENT);
  if (isDir(target)) return Error();
  std::string parent = path::dir(target);
  if (parent != target && parent != "." && parent != "/") {
    if (Error err = makeDirs(parent, mode)) return err;
  }
  if (::mkdir(target.c_str(), mode) != 0) {
    int err = errno;
    // Lost a race with someone creating it: still fine.
    if (err == EEXIST && isDir(target)) return Error();
    return pathError("mkdir", target, err == EEXIST ? ENOTDIR : err);
  }
  return Error();
}

std::string workingDirectory() {
  std::string cwd;
  if (char* got = ::getcwd(nullptr, 0)) {
    cwd = got;
    ::free(got);
  }
  return cwd;
}

std::string executablePath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace qh
