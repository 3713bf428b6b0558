#pragma once
// Temporary files and folders with unpredictable names, created so that no
// one else can have made them first (O_EXCL, mkdir), readable only by us.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh {

// TMPDIR when set, else "/tmp".
std::string tempDirectory();

// A new folder (mode 0700) in dir (tempDirectory() when empty) whose name is
// pattern with its last "*" replaced by a random part (appended when there
// is no "*"). A pattern holding "/" fails with "pattern contains path
// separator".
Result<std::string> makeTempDir(const std::string& dir, std::string_view pattern);

// The same for a new file (mode 0600), open for writing.
Result<std::pair<std::string, UniqueFd>> makeTempFile(const std::string& dir, std::string_view pattern);

// A new file (mode 0600), open for reading and writing, made beside target
// under a name of temporaryPathFor and removed at once: it lives only while
// it is open, so no run leaves it behind.
Result<UniqueFd> makeUnlinkedFileBeside(const std::string& target);

// Removes a folder with everything in it when it goes out of scope.
class RemoveAllOnExit {
 public:
  explicit RemoveAllOnExit(std::string path) : path_(std::move(path)) {}
  ~RemoveAllOnExit();
  RemoveAllOnExit(const RemoveAllOnExit&) = delete;
  RemoveAllOnExit& operator=(const RemoveAllOnExit&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qh
