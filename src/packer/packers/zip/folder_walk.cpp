#include "packer/packers/zip/folder_walk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/folder_entries.h"
#include "base/path.h"
#include "base/syserror.h"

namespace qh::packer::zip {
namespace {

Error visit(const Context& ctx, const std::string& path, const std::string& name, std::vector<WalkEntry>& out) {
  if (Error err = ctx.err()) return err;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
  out.push_back({path, name, st.st_mode, WalkEntry::kNotListed, static_cast<int64_t>(st.st_mtim.tv_sec),
                 static_cast<uint64_t>(st.st_size)});
  if (!S_ISDIR(st.st_mode)) return Error();
  Result<std::vector<FolderEntry>> children = readSortedFolderEntries(path);
  if (!children) return children.error();
  for (const FolderEntry& child : *children) {
    if (Error err = visit(ctx, path + "/" + child.name, name + "/" + child.name, out)) return err;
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
