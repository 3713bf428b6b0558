/*
 * Lists a folder in one pass over readdir, pairing every name with a kind. The kind comes from the
 * listing's own d_type where the filesystem fills it in, and from an lstat of the joined path
 * where it does not. One entry that fails ends the whole read, so a caller gets a full list or an
 * error, not a partial list.
 */
#include "base/folder_entries.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/path.h"
#include "base/syserror.h"

namespace qh {
namespace {

FolderEntry::Kind kindOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return FolderEntry::Kind::Folder;
  if (S_ISLNK(mode)) return FolderEntry::Kind::Link;
  if (S_ISREG(mode)) return FolderEntry::Kind::File;
  return FolderEntry::Kind::Other;
}

Result<FolderEntry::Kind> kindOf(const std::string& folder, const dirent& item) {
  switch (item.d_type) {
    case DT_DIR:
      return FolderEntry::Kind::Folder;
    case DT_LNK:
      return FolderEntry::Kind::Link;
    case DT_REG:
      return FolderEntry::Kind::File;
    // Some filesystems do not report a type; leaving the switch leads to the lstat below.
    case DT_UNKNOWN:
      break;
    default:
      return FolderEntry::Kind::Other;
  }
  std::string full = path::join(folder, item.d_name);
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) return pathError("lstat", full, errno);
  return kindOfMode(st.st_mode);
}

}  // namespace

Result<std::vector<FolderEntry>> readFolderEntries(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return pathError("open", folder, errno);
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells the two apart. A
    // value left over from an earlier call would make a normal end look like an error after the
    // loop.
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (!item) break;
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    Result<FolderEntry::Kind> kind = kindOf(folder, *item);
    if (!kind.ok()) return kind.error();
    entries.push_back({std::move(name), *kind});
  }
  if (errno != 0) return pathError("readdirent", folder, errno);
  return entries;
}

Result<std::vector<FolderEntry>> readSortedFolderEntries(const std::string& folder) {
  Result<std::vector<FolderEntry>> entries = readFolderEntries(folder);
  if (!entries.ok()) return entries;
  // Bytes compare as unsigned values, so "Zoo" comes before "apple".
  std::sort(entries->begin(), entries->end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace qh
