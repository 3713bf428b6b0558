#include "base/dirs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/unique_fd.h"

namespace qh {

namespace {

bool isDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders makeDirs made, removed again deepest first when it fails. Each
// is named by the part of the path that ends with it, so it is found the way
// it was made; all of them are shorter than PATH_MAX.
void removeMade(const std::string& target, const std::vector<size_t>& ends) {
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) ::rmdir(target.substr(0, *it).c_str());
}

}  // namespace

Error makeDirs(const std::string& target, mode_t mode, const Context& ctx) {
  if (target.empty()) return pathError("mkdir", target, ENOENT);
  if (target.size() >= PATH_MAX) {
    return errorf("mkdir %q: the path is %d bytes long, more than the %d bytes a path may have", target, target.size(),
                  PATH_MAX - 1);
  }
  if (isDir(target)) return Error();
  // Element by element, each opened in the one before, so no step resolves
  // the whole path again.
  UniqueFd current(::open(target[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return pathError("mkdir", target, errno);
  std::vector<size_t> made;
  auto fail = [&](Error err) {
    removeMade(target, made);
    return err;
  };
  for (size_t i = 0; i < target.size();) {
    while (i < target.size() && target[i] == '/') ++i;
    size_t start = i;
    while (i < target.size() && target[i] != '/') ++i;
    if (i == start) break;
    if (Error err = ctx.err()) return fail(err);
    std::string name = target.substr(start, i - start);
    int fd = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(current.get(), name.c_str(), mode) == 0) {
        made.push_back(i);
      } else if (errno != EEXIST) {  // EEXIST: lost a race with someone creating it
        return fail(pathError("mkdir", target.substr(0, i), errno));
      }
      fd = ::openat(current.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return fail(pathError("mkdir", target.substr(0, i), errno));
    current.reset(fd);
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
