#include "packer/packers/zip/folder_walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/path.h"
#include "base/syserror.h"

namespace qh::packer::zip {
namespace {

Result<std::vector<std::string>> sortedNames(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return pathError("open", folder, errno);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return pathError("readdir", folder, err);
  std::sort(names.begin(), names.end());
  return names;
}

Error visit(const Context& ctx, const std::string& path, const std::string& name, std::vector<WalkEntry>& out) {
  if (Error err = ctx.err()) return err;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
  out.push_back({path, name, st.st_mode, WalkEntry::kNotListed, static_cast<int64_t>(st.st_mtim.tv_sec),
                 static_cast<uint64_t>(st.st_size)});
  if (!S_ISDIR(st.st_mode)) return Error();
  Result<std::vector<std::string>> names = sortedNames(path);
  if (!names) return names.error();
  for (const std::string& child : *names) {
    if (Error err = visit(ctx, path + "/" + child, name + "/" + child, out)) return err;
  }
  return Error();
}

}  // namespace

Result<std::vector<WalkEntry>> walkFolder(const Context& ctx, const std::string& folder) {
  std::vector<WalkEntry> entries;
  if (Error err = visit(ctx, folder, path::base(folder), entries)) return err;
  return entries;
}

size_t countFiles(const std::vector<WalkEntry>& entries) {
  return static_cast<size_t>(
      std::count_if(entries.begin(), entries.end(), [](const WalkEntry& entry) { return S_ISREG(entry.mode); }));
}

}  // namespace qh::packer::zip
