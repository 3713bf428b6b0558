#pragma once
// The copy that a write of the project file in place (its folder allows no
// temporary file) keeps until the write is done: the old bytes and the new
// ones, in the system's temporary folder under names made from the file's
// device and inode. The writer holds a lock on the file itself while it
// keeps the copy and writes, so a run killed half way leaves a copy of a file
// no one holds, and the next read of the file, holding that lock in turn,
// finishes the write when the file holds a mix of the two.
// Finishing it can itself be stopped at any point and finished again.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh::config {

class InPlaceCopy {
 public:
  // Keeps original and replacement for the file with status info, locked
  // and complete before this returns.
  static Result<InPlaceCopy> keep(const struct stat& info, std::string_view original, std::string_view replacement);

  InPlaceCopy(InPlaceCopy&&) = default;
  InPlaceCopy& operator=(InPlaceCopy&&) = delete;
  InPlaceCopy(const InPlaceCopy&) = delete;
  ~InPlaceCopy() = default;

  // The copy of the old bytes.
  const std::string& originalPath() const { return originalPath_; }
  // Removes the copy: the write is done, or the old bytes are back.
  void drop();

 private:
  InPlaceCopy(std::string originalPath, std::string replacementPath, UniqueFd lock)
      : originalPath_(std::move(originalPath)), replacementPath_(std::move(replacementPath)), lock_(std::move(lock)) {}

  std::string originalPath_;
  std::string replacementPath_;
  UniqueFd lock_;
};

// When a run killed while writing the file at path in place left its copy
// behind: writes the new bytes over the file if it holds a mix of old and
// new ones, and removes the copy; so too the new bytes alone, which a run
// stopped before it kept the old ones, or while it removed the copy, left.
// Nothing happens while the writer still runs, or for a copy someone else
// could have written.
void putBackTornFile(const std::string& path);

}  // namespace qh::config
