/*
 * Remembers what source files looked like when they were recorded and tells later whether they
 * still look so. Records are kept under the cleaned path; a check builds the identity again, from
 * the path, an open descriptor or a status the caller already has, and compares the two. A path
 * without a record passes, so recording has to come before the reads it is meant to guard.
 */
#include "packer/source_identity.h"

#include <unistd.h>

#include <optional>

#include "base/format.h"
#include "base/link_target.h"
#include "base/mod_time.h"
#include "base/path.h"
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
  // The change time also moves when a file's modification time is set back by hand. Widening the
  // seconds first keeps the product in 64 bits: 2 s and 5 ns give 2000000005.
  id.changeTimeNanos = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return id;
}

// A path that is no link is examined once: its own status is the file's.
std::optional<FileIdentity> identityNow(const std::string& path) {
  struct stat own {
  }, st{};
  if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
  if (!S_ISLNK(own.st_mode)) return identityOf(own);
  // Here stat follows the link, so the identity is that of the file it leads to, with the link's
  // text added. A dangling link has no identity.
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
  // A path that can no longer be examined counts as changed.
  return now && *now == seen ? Error() : fileChangedError(shown);
}

}  // namespace

const Error ErrFileChanged = newError("file changed while packaging");

Error fileChangedError(const std::string& path) { return errorf("%w: %s", ErrFileChanged, path); }

void SourceIdentities::record(const std::string& path) {
  std::string key = path::clean(path);
  if (std::optional<FileIdentity> id = identityNow(key)) {
    files_[key] = *id;
  } else {
    // A path that can't be examined loses its earlier record instead of keeping a stale one.
    files_.erase(key);
  }
}

void SourceIdentities::recordAll(const std::vector<std::string>& paths) {
  std::vector<std::string> keys(paths.size());
  std::vector<std::optional<FileIdentity>> ids(paths.size());
  // Each call writes only the slots of its own index in vectors sized beforehand, so no lock is
  // needed; the shared map is touched only after the loop has returned.
  Error spawn = util::forEachIndex(paths.size(), [&](size_t i) {
    keys[i] = path::clean(paths[i]);
    ids[i] = identityNow(keys[i]);
  });
  files_.reserve(files_.size() + paths.size());
  // When the parallel run reports an error its results are ignored, and every path is recorded
  // again one by one.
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

void SourceIdentities::refresh() {
  std::vector<std::string> paths;
  paths.reserve(files_.size());
  // The paths are copied because clearing the map destroys its keys.
  for (const auto& entry : files_) paths.push_back(entry.first);
  files_.clear();
  recordAll(paths);
}

// The result points into the map and is valid only while that record stays there; null means the
// path was not recorded.
const FileIdentity* SourceIdentities::find(const std::string& path) const {
  // Readers mostly ask with the path as it was recorded, which spares the
  // cleaning.
  auto it = files_.find(path);
  if (it != files_.end()) return &it->second;
  it = files_.find(path::clean(path));
  return it == files_.end() ? nullptr : &it->second;
}

Error SourceIdentities::checkOpened(const std::string& path, int fd) const {
  struct stat st {};
  // A failed fstat is compared as an all-zero status, which differs from a recorded one and so is
  // told as a change.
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
  // The link text is not copied from the record here, so a path that was recorded as a link and is
  // now a plain file is told as changed.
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
  const std::string* first = nullptr;
  Error told;
  for (size_t i = 0; i < found.size(); ++i) {
    // Of several changed files the one with the smallest path is told, so the error does not
    // depend on the map's iteration order.
    if (found[i] && (!first || records[i]->first < *first)) {
      first = &records[i]->first;
      told = found[i];
    }
  }
  return told;
}

}  // namespace qh::packer
