#include "packer/inputs/source_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "packer/inputs/mod_time.h"
#include "util/parallel_sort.h"
#include "util/threads.h"

namespace qh::packer {
namespace {

FileIdentity identityOf(const struct stat& st) {
  FileIdentity id;
  id.mode = st.st_mode;
  id.inode = st.st_ino;
  id.device = st.st_dev;
  // A folder (that a link leads to) changes size and times with its
  // entries, such as the build's own outputs; its files have records of
  // their own.
  if (S_ISDIR(st.st_mode)) return id;
  id.size = st.st_size;
  id.modTimeNanos = modTimeNanos(st);
  id.changeTimeNanos = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

// A path that is no link is examined once: its own status is the file's.
std::optional<FileIdentity> identityNow(const std::string& path) {
  struct stat own {
  }, st{};
  if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
  if (!S_ISLNK(own.st_mode)) return identityOf(own);
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileIdentity id = identityOf(st);
  Result<std::string> text = readLinkTarget(path);
  if (!text) return std::nullopt;
  id.linkTarget = *text;
  return id;
}

// The file at key as it is now against seen; a change is told under shown.
Error matchesNow(const std::string& key, const FileIdentity& seen, const std::string& shown) {
  std::optional<FileIdentity> now = identityNow(key);
  return now && *now == seen ? Error() : fileChangedError(shown);
}

// Examines the files below root one after another, each through the
// descriptor of its folder, which is opened once for a run of names that
// share it: no path is looked up from the root again for every file.
class FolderCursor {
 public:
  explicit FolderCursor(const std::string& root) : root_(root) {}

  // As identityNow of the file's path; a link is examined by its path.
  std::optional<FileIdentity> identityAt(const std::string& name) {
    const size_t slash = name.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash);
    if (!opened_ || folder != folder_) {
      folder_.assign(folder);
      const std::string at = folder_.empty() ? root_ : path::join(root_, folder_);
      fd_.reset(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      opened_ = true;
    }
    if (!fd_.valid()) return std::nullopt;
    struct stat own {};
    const char* base = name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (::fstatat(fd_.get(), base, &own, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISLNK(own.st_mode)) return identityOf(own);
    return identityNow(path::join(root_, name));
  }

 private:
  const std::string& root_;
  std::string folder_;
  UniqueFd fd_;
  bool opened_ = false;
};

// Names handed to one worker at a time: runs of them share a folder.
constexpr size_t kNamesPerTask = 512;

// each(cursor, index) for every index below count, in runs of consecutive
// indexes on every core; serially when no thread can be started.
void forEachName(const std::string& root, size_t count,
                 const std::function<void(FolderCursor& cursor, size_t index)>& each) {
  auto run = [&](size_t task) {
    FolderCursor cursor(root);
    const size_t end = std::min(count, (task + 1) * kNamesPerTask);
    for (size_t i = task * kNamesPerTask; i < end; ++i) each(cursor, i);
  };
  const size_t tasks = (count + kNamesPerTask - 1) / kNamesPerTask;
  if (util::forEachIndex(tasks, run)) {
    for (size_t task = 0; task < tasks; ++task) run(task);
  }
}

}  // namespace

const Error ErrFileChanged = newError("file changed while packaging");

Error fileChangedError(const std::string& path) { return errorf("%w: %s", ErrFileChanged, path); }

void SourceIdentities::record(const std::string& path) {
  std::string key = path::clean(path);
  if (std::optional<FileIdentity> id = identityNow(key)) {
    files_[key] = *id;
  } else {
    files_.erase(key);
  }
}

void SourceIdentities::recordAll(const std::vector<std::string>& paths) {
  std::vector<std::string> keys(paths.size());
  std::vector<std::optional<FileIdentity>> ids(paths.size());
  Error spawn = util::forEachIndex(paths.size(), [&](size_t i) {
    keys[i] = path::clean(paths[i]);
    ids[i] = identityNow(keys[i]);
  });
  files_.reserve(files_.size() + paths.size());
  if (spawn) {
    for (const std::string& p : paths) record(p);
    return;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (ids[i]) {
      files_.insert_or_assign(std::move(keys[i]), std::move(*ids[i]));
    } else {
      files_.erase(keys[i]);
    }
  }
}

void SourceIdentities::recordTree(const std::string& root, const std::vector<std::string>& names) {
  Tree tree;
  tree.root = path::clean(root);
  tree.names = &names;
  tree.byName.resize(names.size());
  for (uint32_t i = 0; i < tree.byName.size(); ++i) tree.byName[i] = i;
  util::parallelSort(tree.byName, [&names](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  examine(tree);
  trees_.push_back(std::move(tree));
}

void SourceIdentities::examine(Tree& tree) {
  const std::vector<std::string>& names = *tree.names;
  tree.ids.assign(names.size(), FileIdentity{});
  forEachName(tree.root, names.size(), [&](FolderCursor& cursor, size_t i) {
    if (std::optional<FileIdentity> id = cursor.identityAt(names[i])) tree.ids[i] = std::move(*id);
  });
}

void SourceIdentities::refresh() {
  for (Tree& tree : trees_) examine(tree);
  std::vector<std::string> paths;
  paths.reserve(files_.size());
  for (const auto& entry : files_) paths.push_back(entry.first);
  files_.clear();
  recordAll(paths);
}

const FileIdentity* SourceIdentities::findIn(const Tree& tree, std::string_view name) {
  const std::vector<std::string>& names = *tree.names;
  auto at = std::lower_bound(tree.byName.begin(), tree.byName.end(), name,
                             [&names](uint32_t i, std::string_view wanted) { return names[i] < wanted; });
  if (at == tree.byName.end() || names[*at] != name || tree.ids[*at].mode == 0) return nullptr;
  return &tree.ids[*at];
}

const FileIdentity* SourceIdentities::findInTree(const std::string& root, std::string_view name) const {
  for (const Tree& tree : trees_) {
    if (tree.root != root) continue;
    if (const FileIdentity* seen = findIn(tree, name)) return seen;
  }
  return nullptr;
}

const FileIdentity* SourceIdentities::lookup(const std::string& key) const {
  auto it = files_.find(key);
  if (it != files_.end()) return &it->second;
  for (const Tree& tree : trees_) {
    std::string_view rest = key;
    if (!rest.starts_with(tree.root)) continue;
    rest.remove_prefix(tree.root.size());
    if (rest.starts_with('/')) {
      rest.remove_prefix(1);
    } else if (!tree.root.ends_with('/')) {
      continue;
    }
    if (const FileIdentity* seen = findIn(tree, rest)) return seen;
  }
  return nullptr;
}

const FileIdentity* SourceIdentities::find(const std::string& path) const {
  // Readers mostly ask with the path as it was recorded, which spares the
  // cleaning.
  if (const FileIdentity* seen = lookup(path)) return seen;
  return lookup(path::clean(path));
}

Error SourceIdentities::checkOpened(const std::string& path, int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) st = {};
  return checkOpenedStat(path, st);
}

Error SourceIdentities::checkOpenedStat(const std::string& path, const struct stat& st) const {
  const FileIdentity* seen = find(path);
  if (!seen) return Error();
  FileIdentity now = identityOf(st);
  now.linkTarget = seen->linkTarget;  // the open file says nothing of the link
  return now == *seen ? Error() : fileChangedError(path);
}

Error SourceIdentities::checkUnlinked(const std::string& path, const struct stat& own) const {
  const FileIdentity* seen = find(path);
  if (!seen) return Error();
  return identityOf(own) == *seen ? Error() : fileChangedError(path);
}

Error SourceIdentities::checkLinkText(const std::string& path, const std::string& text) const {
  const FileIdentity* seen = find(path);
  if (!seen || seen->linkTarget == text) return Error();
  return fileChangedError(path);
}

Error SourceIdentities::check(const std::string& path) const {
  const FileIdentity* seen = find(path);
  if (!seen) return Error();
  return matchesNow(path::clean(path), *seen, path);
}

Error SourceIdentities::checkAll() const {
  std::vector<const std::pair<const std::string, FileIdentity>*> records;
  records.reserve(files_.size());
  for (const auto& entry : files_) records.push_back(&entry);
  std::vector<Error> found(records.size());
  Error spawn = util::forEachIndex(records.size(), [&](size_t i) {
    found[i] = matchesNow(records[i]->first, records[i]->second, records[i]->first);
  });
  if (spawn) return spawn;
  std::vector<std::string> changed;
  for (size_t i = 0; i < found.size(); ++i) {
    if (found[i]) changed.push_back(records[i]->first);
  }
  for (const Tree& tree : trees_) {
    std::mutex lock;
    forEachName(tree.root, tree.names->size(), [&](FolderCursor& cursor, size_t i) {
      const FileIdentity& seen = tree.ids[i];
      if (seen.mode == 0) return;
      std::optional<FileIdentity> now = cursor.identityAt((*tree.names)[i]);
      if (now && *now == seen) return;
      std::lock_guard<std::mutex> held(lock);
      changed.push_back(path::join(tree.root, (*tree.names)[i]));
    });
  }
  if (changed.empty()) return Error();
  return fileChangedError(*std::min_element(changed.begin(), changed.end()));
}

}  // namespace qh::packer
