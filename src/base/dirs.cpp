#include "base/dirs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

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

Error moveFolderIntoPlace(const std::string& staging, const std::string& target) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return Error();
  if (errno != EEXIST) return pathError("rename", target, errno);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    return pathError("rename", target, errno);
  }
  std::error_code ec;
  std::filesystem::remove_all(staging, ec);  // now the earlier folder
  if (ec) return pathError("remove", staging, ec.value());
  return Error();
}

}  // namespace qh
