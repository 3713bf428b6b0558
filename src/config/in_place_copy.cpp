#include "config/in_place_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/atomic_file.h"
#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/whole_file.h"
#include "config/project_file_write.h"
#include "config/project_source.h"

namespace qh::config {
namespace {

struct CopyNames {
  std::string original, replacement;
};

CopyNames copyNames(const struct stat& info) {
  std::string base = path::join(tempDirectory(), format("quillhaven-in-place-%s-%s-%s", std::to_string(geteuid()),
                                                        std::to_string(info.st_dev), std::to_string(info.st_ino)));
  return {base + ".original", base + ".new"};
}

// A copy file of ours, whole.
Result<std::string> readCopy(const std::string& p) {
  Result<StateFile> file = openStateFile(p, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
  if (!file.ok()) return file.error();
  if (!file->foreignWriter.empty()) return errorf("refusing %s: %s", p, file->foreignWriter);
  return readStateFile(*file, p, kMaxProjectConfigBytes);
}

// Whether writing replacement over original from its start leaves current
// at some point before the write is done: the first bytes of replacement,
// then those of original from there on.
bool isPartOldPartNew(std::string_view current, std::string_view original, std::string_view replacement) {
  size_t shared =
      std::mismatch(current.begin(), current.end(), replacement.begin(), replacement.end()).first - current.begin();
  if (current.size() > original.size()) return current.size() <= replacement.size() && shared == current.size();
  if (current.size() < original.size()) return false;
  size_t sameTail =
      std::mismatch(current.rbegin(), current.rend(), original.rbegin(), original.rend()).first - current.rbegin();
  return current.size() - sameTail <= shared;
}

// Writes replacement over the file at p when it holds a mix of it and
// original; writing the rest of it again keeps that form at every point.
void finishTornWrite(const std::string& p, std::string_view original, std::string_view replacement) {
  Result<std::string> current = readBoundedFile(p, kMaxProjectConfigBytes);
  if (!current.ok() || *current == original || *current == replacement) return;
  if (!isPartOldPartNew(*current, original, replacement)) return;
  UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  FileOps plain;
  if (fd.valid()) (void)overwriteFromStart(plain, fd.get(), replacement, p);
}

// The new bytes without the old ones: a writer keeps the new ones first and
// removes them last, so one stopped in between left them. Only a copy of
// ours goes.
void removeLoneCopy(const std::string& p) {
  Result<StateFile> copy = openStateFile(p, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
  if (copy.ok() && copy->foreignWriter.empty()) ::unlink(p.c_str());
}

}  // namespace

Result<InPlaceCopy> InPlaceCopy::keep(const struct stat& info, std::string_view original,
                                      std::string_view replacement) {
  CopyNames names = copyNames(info);
  if (Error err = writeFileAtomic(names.replacement, replacement, 0600)) return err;
  Result<AtomicFile> file = AtomicFile::create(names.original, 0600);
  if (!file.ok()) return file.error();
  // The lock goes with the file into its place and stays while this copy
  // lives: a reader that finds it locked knows the writer still runs.
  if (::flock(file->fd(), LOCK_EX) != 0) return pathError("lock", names.original, errno);
  UniqueFd lock(::dup(file->fd()));
  if (!lock.valid()) return pathError("lock", names.original, errno);
  if (Error err = file->write(original)) return err;
  if (Error err = file->sync()) return err;
  if (Error err = file->commit()) return err;
  return InPlaceCopy(names.original, names.replacement, std::move(lock));
}

void InPlaceCopy::drop() {
  ::unlink(originalPath_.c_str());
  ::unlink(replacementPath_.c_str());
  lock_.reset();
}

void putBackTornFile(const std::string& path) {
  std::string p = linkTarget(path);
  UniqueFd file(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  // A writer in place holds the file's lock from before it keeps its copy
  // until that copy is gone: while it is free, no one else changes the copy.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  CopyNames names = copyNames(info);
  Result<StateFile> original = openStateFile(names.original, O_RDONLY | O_NOFOLLOW | O_NOCTTY);
  if (!original.ok() && is(original.error(), ErrNotExist)) return removeLoneCopy(names.replacement);
  if (!original.ok() || !original->foreignWriter.empty()) return;
  if (::flock(original->fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  Result<std::string> oldBytes = readStateFile(*original, names.original, kMaxProjectConfigBytes);
  Result<std::string> newBytes = readCopy(names.replacement);
  if (oldBytes.ok() && newBytes.ok()) finishTornWrite(p, *oldBytes, *newBytes);
  ::unlink(names.original.c_str());
  ::unlink(names.replacement.c_str());
}

}  // namespace qh::config
