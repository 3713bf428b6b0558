/*
 * Lists a folder tree by recursion: visit records the path it is given and, for a folder, calls
 * itself on each sorted child. The entries collect in one EntryList, which walkFolder returns only
 * if no step failed.
 */
#include "packer/packers/zip/folder_walk.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/folder_entries.h"
#include "base/path.h"
#include "base/syserror.h"

namespace qh::packer::zip {
namespace {

Error visit(const Context& ctx, const std::string& path, const std::string& name, EntryList& out) {
  if (Error err = ctx.err()) return err;
  struct stat st {};
  // lstat describes a link itself, so a link to a folder ends the descent below and a cycle of
  // links cannot trap the walk.
  if (::lstat(path.c_str(), &st) != 0) return pathError("lstat", path, errno);
  out.add(name, st.st_mode, ArchiveEntry::kNotListed, static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<uint64_t>(st.st_size));
  if (!S_ISDIR(st.st_mode)) return Error();
  Result<std::vector<FolderEntry>> children = readSortedFolderEntries(path);
  if (!children) return children.error();
  for (const FolderEntry& child : *children) {
    // The top folder's name is empty, so its child a is listed as "a", not "/a".
    const std::string below = name.empty() ? child.name : name + "/" + child.name;
    if (Error err = visit(ctx, path + "/" + child.name, below, out)) return err;
  }
  return Error();
}

}  // namespace

Result<EntryList> walkFolder(const Context& ctx, const std::string& folder) {
  EntryList entries(path::base(folder), folder);
  if (Error err = visit(ctx, folder, "", entries)) return err;
  return entries;
}

}  // namespace qh::packer::zip
