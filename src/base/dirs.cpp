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
void removeMade(int start, const std::string& target, const std::vector<size_t>& ends) {
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) ::unlinkat(start, target.substr(0, *it).c_str(), AT_REMOVEDIR);
}

enum class Links { follow, refuse };

// Element by element below start, each opened in the one before, so no
// step resolves the whole path again. ends gets where each folder made
// ends in target; on failure they are removed again and ends is empty.
Error makeEach(int start, const std::string& target, mode_t mode, const Context& ctx, Links links,
               std::vector<size_t>& ends) {
  const int openFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const int openMadeFlags = openFlags | O_NOFOLLOW;
  UniqueFd current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) return pathError("mkdir", target, errno);
  auto fail = [&](Error err) {
    removeMade(start, target, ends);
    ends.clear();
    return err;
  };
  for (size_t i = 0; i < target.size();) {
    while (i < target.size() && target[i] == '/') ++i;
    size_t from = i;
    while (i < target.size() && target[i] != '/') ++i;
    if (i == from) break;
    if (Error err = ctx.err()) return fail(err);
    std::string name = target.substr(from, i - from);
    int flags = links == Links::follow ? openFlags : openMadeFlags;
    int fd = ::openat(current.get(), name.c_str(), flags);
    if (fd < 0 && errno == ENOENT) {
      if (::mkdirat(current.get(), name.c_str(), mode) == 0) {
        ends.push_back(i);
        flags = openMadeFlags;
      } else if (errno != EEXIST) {  // EEXIST: lost a race with someone creating it
        return fail(pathError("mkdir", target.substr(0, i), errno));
      }
      fd = ::openat(current.get(), name.c_str(), flags);
    }
    if (fd < 0) return fail(pathError("mkdir", target.substr(0, i), errno));
    current.reset(fd);
  }
  return Error();
}

}  // namespace

Error makeDirs(const std::string& target, mode_t mode, const Context& ctx) {
  std::vector<std::string> made;
  return makeDirs(target, mode, ctx, made);
}

Error makeDirs(const std::string& target, mode_t mode, const Context& ctx, std::vector<std::string>& made) {
  made.clear();
  if (target.empty()) return pathError("mkdir", target, ENOENT);
  if (target.size() >= PATH_MAX) {
    return errorf("mkdir %q: the path is %d bytes long, more than the %d bytes a path may have", target, target.size(),
                  PATH_MAX - 1);
  }
  if (isDir(target)) return Error();
  UniqueFd start(::open(target[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!start.valid()) return pathError("mkdir", target, errno);
  std::vector<size_t> ends;
  if (Error err = makeEach(start.get(), target, mode, ctx, Links::follow, ends)) return err;
  for (size_t end : ends) made.push_back(target.substr(0, end));
  return Error();
}

Error makeDirsAt(int at, const std::string& relative, mode_t mode) {
  if (relative.size() >= PATH_MAX) return pathError("mkdir", relative, ENAMETOOLONG);
  std::vector<size_t> ends;
  return makeEach(at, relative, mode, Context(), Links::refuse, ends);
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
