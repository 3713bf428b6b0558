#include "packer/packers/zip/folder_cache.h"

#include <fcntl.h>

#include <algorithm>

namespace qh::packer::zip {
namespace {

constexpr size_t kKeptFolders = 4;
// O_NONBLOCK: a named pipe put in the file's place must not hang the open;
// reads of a regular file are not affected by it.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

}  // namespace

int FolderCache::openFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ::open(path.c_str(), kFileFlags);
  const int dir = folder(std::string_view(path).substr(0, std::max<size_t>(slash, 1)));
  if (dir < 0) return -1;
  return ::openat(dir, path.c_str() + slash + 1, kFileFlags);
}

int FolderCache::folder(std::string_view path) {
  const auto it = std::find_if(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.path == path; });
  if (it != folders_.end()) {
    std::rotate(it, it + 1, folders_.end());
    return folders_.back().fd.get();
  }
  std::string folderPath(path);
  UniqueFd fd(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return -1;
  if (folders_.size() >= kKeptFolders) folders_.erase(folders_.begin());
  folders_.push_back({std::move(folderPath), std::move(fd)});
  return folders_.back().fd.get();
}

}  // namespace qh::packer::zip
