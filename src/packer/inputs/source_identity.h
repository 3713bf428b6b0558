#pragma once
// What the build saw of each input file (size, modification and change
// times, inode, and for a link its target text), so that every reader can
// tell a file that changed under it. A change fails the build instead of
// shipping an update package and a setup artifact that hold different
// versions of one file. The change time is the one no program can set
// back, so a rewrite that puts the modification time back is seen too.

#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace qh::packer {

// "file changed while packaging": the identity of every such failure, which
// the messages follow with the file's path.
extern const Error ErrFileChanged;
Error fileChangedError(const std::string& path);

struct FileIdentity {
  uint32_t mode = 0;  // st_mode; of the file a link leads to
  bool link = false;  // whether the path itself is a link (its text is kept apart)
  int64_t size = 0;
  int64_t modTimeNanos = 0;
  int64_t changeTimeNanos = 0;
  uint64_t inode = 0;
  uint64_t device = 0;

  bool operator==(const FileIdentity&) const = default;
};

class SourceIdentities {
 public:
  // Records path as it is now: the file it names (links followed), and the
  // link's own text when it is one. A path that cannot be examined is left
  // out; its reader then fails on its own.
  void record(const std::string& path);
  // Records each of paths as record() does, examining them on every core.
  void recordAll(const std::vector<std::string>& paths);
  // Records the files below root, names relative to it in walk order, as
  // record() does: each examined through its folder's descriptor, on every
  // core, and kept in the names' order. The names are not copied: they must
  // stay where they are, unchanged, while these records are used.
  void recordTree(const std::string& root, std::span<const std::string> names);
  // Records every recorded path again, on every core, after a step of the
  // build that changes input files on purpose (hooks, signing in place).
  void refresh();

  // path, open as fd, against its record; a path without a record passes.
  Error checkOpened(const std::string& path, int fd) const;
  // The same with the open file's status already taken (fstat); a zeroed
  // status stands for one that could not be taken.
  Error checkOpenedStat(const std::string& path, const struct stat& st) const;
  // path's own status (lstat), of a path that is no link, against its record.
  Error checkUnlinked(const std::string& path, const struct stat& own) const;
  // The link text read from path against its record.
  Error checkLinkText(const std::string& path, const std::string& text) const;
  // path as it is now against its record.
  Error check(const std::string& path) const;
  // Every recorded path as it is now, examined on every core; the first
  // change in path order is the one told.
  Error checkAll() const;

  // The record of path; null when it has none.
  const FileIdentity* find(const std::string& path) const;
  // The record of the file name below root, as recordTree took it; null
  // when it has none.
  const FileIdentity* findInTree(const std::string& root, std::string_view name) const;

 private:
  // Files recorded by recordTree; a record of mode 0 stands for a file that
  // could not be examined. Links are few: their texts are kept apart.
  struct Tree {
    std::string root;
    std::span<const std::string> names;
    std::vector<FileIdentity> ids;
    std::vector<uint32_t> byName;                         // indexes into names, in byte order of the names
    std::unordered_map<uint32_t, std::string> linkTexts;  // by index into names
  };
  struct Recorded {
    FileIdentity id;
    std::string linkText;  // empty unless the path itself is a link
  };
  // A record and, for a link, its text.
  struct Found {
    const FileIdentity* id = nullptr;
    const std::string* linkText = nullptr;
  };
  static void examine(Tree& tree);
  Found lookup(const std::string& key) const;
  Found findRecord(const std::string& path) const;
  static Found findIn(const Tree& tree, std::string_view name);

  std::vector<Tree> trees_;
  std::unordered_map<std::string, Recorded> files_;
};

}  // namespace qh::packer
