/*
 * Keeps records in two stores: a hash map keyed by cleaned path, and trees whose arrays run
 * parallel to the caller's list of names. Recording examines the paths on disk; the checks look a
 * record up and compare it with a fresh or supplied status. A path without a record passes, so
 * recording has to come before the checks that rely on it. Parallel workers write to slots of
 * their own or hold a local mutex, but the object has no lock itself: recording must not overlap
 * with lookups or checks.
 */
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

// Leaves link false, as a status alone cannot tell how the path was reached; callers set it where
// needed. For a folder, size and times stay zero on both sides of a comparison, so only mode,
// inode and device count.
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
  // Seconds and nanoseconds join in one number: 5 s and 7 ns give 5000000007. The cast comes
  // before the product so that it is computed in 64 bits.
  id.changeTimeNanos = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

// What a path is now: the identity of the file it names and, for a link,
// its text.
struct Examined {
  FileIdentity id;
  std::string linkText;
};

// A path that is no link is examined once: its own status is the file's.
std::optional<Examined> examinedNow(const std::string& path) {
  struct stat own {
  }, st{};
  if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
  if (!S_ISLNK(own.st_mode)) return Examined{identityOf(own), {}};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  Result<std::string> text = readLinkTarget(path);
  if (!text) return std::nullopt;
  Examined now{identityOf(st), std::move(*text)};
  // The identity comes from stat, which follows the link, so the flag is set by hand. It makes a
  // link and a plain file with the same target identity compare as different.
  now.id.link = true;
  return now;
}

// The text of a recorded link; empty for no link.
std::string_view textOf(const std::string* linkText) { return linkText ? std::string_view(*linkText) : ""; }

// A path that can no longer be examined counts as changed, since an empty now gives false.
bool sameAs(const std::optional<Examined>& now, const FileIdentity& seen, const std::string* seenText) {
  return now && now->id == seen && now->linkText == textOf(seenText);
}

// Examines the files below root one after another, each through the
// descriptor of its folder, which is opened once for a run of names that
// share it: no path is looked up from the root again for every file.
class FolderCursor {
 public:
  explicit FolderCursor(const std::string& root) : root_(root) {}

  // As examinedNow of the file's path; a link is examined by its path.
  std::optional<Examined> examinedAt(const std::string& name) {
    const size_t slash = name.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(name).substr(0, slash);
    // opened_ is needed for names directly in root: their folder is "", which equals the initial
    // folder_, and without the flag the root would never be opened. A failed open is kept too, so
    // the rest of the run gets nullopt without another try.
    if (!opened_ || folder != folder_) {
      folder_.assign(folder);
      const std::string at = folder_.empty() ? root_ : path::join(root_, folder_);
      // O_PATH suffices because the descriptor serves only as the base for fstatat; it needs no
      // read permission on the folder.
      fd_.reset(::open(at.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      opened_ = true;
    }
    if (!fd_.valid()) return std::nullopt;
    struct stat own {};
    const char* base = name.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (::fstatat(fd_.get(), base, &own, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISLNK(own.st_mode)) return Examined{identityOf(own), {}};
    return examinedNow(path::join(root_, name));
  }

 private:
  // A reference, not a copy: the root string must outlive the cursor.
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
  // Rounds up so that the last, shorter run is counted: 1000 names give (1000 + 511) / 512 = 2
  // tasks, and task 1 covers indexes 512 to 999.
  const size_t tasks = (count + kNamesPerTask - 1) / kNamesPerTask;
  // An error here leads to a serial pass over all tasks from the start, so each must bear being
  // called again for an index it has already seen.
  if (util::forEachIndex(tasks, run)) {
    for (size_t task = 0; task < tasks; ++task) run(task);
  }
}

}  // namespace

const Error ErrFileChanged = newError("file changed while packaging");

Error fileChangedError(const std::string& path) { return errorf("%w: %s", ErrFileChanged, path); }

void SourceIdentities::record(const std::string& path) {
  std::string key = path::clean(path);
  if (std::optional<Examined> now = examinedNow(key)) {
    files_[key] = Recorded{now->id, std::move(now->linkText)};
  } else {
    // A path recorded earlier that cannot be examined now loses its record, so no stale identity
    // is left to compare with.
    files_.erase(key);
  }
}

void SourceIdentities::recordAll(const std::vector<std::string>& paths) {
  std::vector<std::string> keys(paths.size());
  std::vector<std::optional<Examined>> ids(paths.size());
  // Workers fill only their own slots of keys and ids. The map is changed afterwards on the
  // calling thread, as concurrent inserts would corrupt it.
  Error spawn = util::forEachIndex(paths.size(), [&](size_t i) {
    keys[i] = path::clean(paths[i]);
    ids[i] = examinedNow(keys[i]);
  });
  files_.reserve(files_.size() + paths.size());
  if (spawn) {
    // Starts over from paths, whatever the workers had filled in, so a partly completed parallel
    // pass does no harm.
    for (const std::string& p : paths) record(p);
    return;
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    if (ids[i]) {
      files_.insert_or_assign(std::move(keys[i]), Recorded{ids[i]->id, std::move(ids[i]->linkText)});
    } else {
      files_.erase(keys[i]);
    }
  }
}

void SourceIdentities::recordTree(const std::string& root, std::span<const std::string> names) {
  Tree tree;
  tree.root = path::clean(root);
  tree.names = names;
  tree.byName.resize(names.size());
  // byName sorts indexes instead of the names, which belong to the caller: names "b", "a" give
  // byName 1, 0. The ids stay in the order of names, and findIn can still search by halves.
  for (uint32_t i = 0; i < tree.byName.size(); ++i) tree.byName[i] = i;
  util::parallelSort(tree.byName, [names](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  examine(tree);
  trees_.push_back(std::move(tree));
}

void SourceIdentities::examine(Tree& tree) {
  const std::span<const std::string> names = tree.names;
  // Resets each record to mode 0 first, so a file that vanished since the last examination does
  // not keep its old identity when refresh comes through here.
  tree.ids.assign(names.size(), FileIdentity{});
  tree.linkTexts.clear();
  std::mutex links;
  forEachName(tree.root, names.size(), [&](FolderCursor& cursor, size_t i) {
    std::optional<Examined> now = cursor.examinedAt(names[i]);
    if (!now) return;
    tree.ids[i] = now->id;
    if (!now->id.link) return;
    // The map of link texts is shared by the workers and needs the lock; ids has one slot per
    // index and does not.
    std::lock_guard<std::mutex> held(links);
    tree.linkTexts[static_cast<uint32_t>(i)] = std::move(now->linkText);
  });
}

void SourceIdentities::refresh() {
  for (Tree& tree : trees_) examine(tree);
  std::vector<std::string> paths;
  paths.reserve(files_.size());
  for (const auto& entry : files_) paths.push_back(entry.first);
  // The keys have been copied out by now. Clearing the map drops the old records before recordAll
  // takes the new ones.
  files_.clear();
  recordAll(paths);
}

SourceIdentities::Found SourceIdentities::findIn(const Tree& tree, std::string_view name) {
  const std::span<const std::string> names = tree.names;
  auto at = std::lower_bound(tree.byName.begin(), tree.byName.end(), name,
                             [names](uint32_t i, std::string_view wanted) { return names[i] < wanted; });
  // lower_bound gives the first name not less than the wanted one, so equality must still be
  // tested. Mode 0 counts as no record, which lets lookup go on to the next tree.
  if (at == tree.byName.end() || names[*at] != name || tree.ids[*at].mode == 0) return {};
  const FileIdentity& seen = tree.ids[*at];
  if (!seen.link) return {&seen, nullptr};
  auto text = tree.linkTexts.find(*at);
  return {&seen, text == tree.linkTexts.end() ? nullptr : &text->second};
}

const FileIdentity* SourceIdentities::findInTree(const std::string& root, std::string_view name) const {
  for (const Tree& tree : trees_) {
    if (tree.root != root) continue;
    if (const FileIdentity* seen = findIn(tree, name).id) return seen;
  }
  return nullptr;
}

// A single record wins over a tree's record of the same path, and earlier trees win over later
// ones. The pointers returned lead into the stores and hold only until the records change.
SourceIdentities::Found SourceIdentities::lookup(const std::string& key) const {
  auto it = files_.find(key);
  if (it != files_.end()) return {&it->second.id, it->second.id.link ? &it->second.linkText : nullptr};
  for (const Tree& tree : trees_) {
    std::string_view rest = key;
    if (!rest.starts_with(tree.root)) continue;
    rest.remove_prefix(tree.root.size());
    // The prefix must end at a folder boundary: with root "/src/app", key "/src/app2/x" leaves
    // "2/x" and is skipped. A root such as "/" has its slash already removed with the prefix.
    if (rest.starts_with('/')) {
      rest.remove_prefix(1);
    } else if (!tree.root.ends_with('/')) {
      continue;
    }
    if (Found seen = findIn(tree, rest); seen.id) return seen;
  }
  return {};
}

SourceIdentities::Found SourceIdentities::findRecord(const std::string& path) const {
  // Readers mostly ask with the path as it was recorded, which spares the
  // cleaning.
  if (Found seen = lookup(path); seen.id) return seen;
  return lookup(path::clean(path));
}

const FileIdentity* SourceIdentities::find(const std::string& path) const { return findRecord(path).id; }

Error SourceIdentities::checkOpened(const std::string& path, int fd) const {
  struct stat st {};
  // The zeroed status has mode 0, which no record that find returns can have, so a failed fstat is
  // reported as a change.
  if (::fstat(fd, &st) != 0) st = {};
  return checkOpenedStat(path, st);
}

Error SourceIdentities::checkOpenedStat(const std::string& path, const struct stat& st) const {
  const FileIdentity* seen = find(path);
  if (!seen) return Error();
  FileIdentity now = identityOf(st);
  now.link = seen->link;  // the open file says nothing of the link
  return now == *seen ? Error() : fileChangedError(path);
}

Error SourceIdentities::checkUnlinked(const std::string& path, const struct stat& own) const {
  const FileIdentity* seen = find(path);
  if (!seen) return Error();
  // identityOf leaves link false, so a path recorded as a link fails here even if its target looks
  // the same.
  return identityOf(own) == *seen ? Error() : fileChangedError(path);
}

Error SourceIdentities::checkLinkText(const std::string& path, const std::string& text) const {
  const Found seen = findRecord(path);
  if (!seen.id || text == textOf(seen.linkText)) return Error();
  return fileChangedError(path);
}

Error SourceIdentities::check(const std::string& path) const {
  const Found seen = findRecord(path);
  if (!seen.id) return Error();
  return sameAs(examinedNow(path::clean(path)), *seen.id, seen.linkText) ? Error() : fileChangedError(path);
}

Error SourceIdentities::checkAll() const {
  std::vector<const std::pair<const std::string, Recorded>*> records;
  records.reserve(files_.size());
  for (const auto& entry : files_) records.push_back(&entry);
  // Bytes instead of vector<bool>, whose packed bits share memory, so that workers writing
  // neighbouring results do not race.
  std::vector<char> same(records.size());
  Error spawn = util::forEachIndex(records.size(), [&](size_t i) {
    const Recorded& seen = records[i]->second;
    same[i] = sameAs(examinedNow(records[i]->first), seen.id, seen.id.link ? &seen.linkText : nullptr);
  });
  if (spawn) return spawn;
  std::vector<std::string> changed;
  for (size_t i = 0; i < same.size(); ++i) {
    if (!same[i]) changed.push_back(records[i]->first);
  }
  for (const Tree& tree : trees_) {
    std::mutex lock;
    forEachName(tree.root, tree.names.size(), [&](FolderCursor& cursor, size_t i) {
      const FileIdentity& seen = tree.ids[i];
      if (seen.mode == 0) return;
      auto text = seen.link ? tree.linkTexts.find(static_cast<uint32_t>(i)) : tree.linkTexts.end();
      if (sameAs(cursor.examinedAt(tree.names[i]), seen, text == tree.linkTexts.end() ? nullptr : &text->second)) {
        return;
      }
      std::lock_guard<std::mutex> held(lock);
      changed.push_back(path::join(tree.root, tree.names[i]));
    });
  }
  if (changed.empty()) return Error();
  // Workers append in an order that varies from run to run; taking the smallest path makes the
  // message the same each time.
  return fileChangedError(*std::min_element(changed.begin(), changed.end()));
}

}  // namespace qh::packer
