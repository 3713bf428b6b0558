#pragma once
// A streamed output file that appears under its name only once it is
// complete: it is written under a temporary name in the same folder and
// renamed into place by commit(). Dropped before commit, it removes the
// temporary file, so a failed or cancelled run leaves nothing behind.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.h"

namespace qh::packer::delta {

class OutputFile {
 public:
  // Creates the temporary file with the given permission bits (before the
  // process's mask). The error is the file system's own.
  static Result<OutputFile> create(const std::string& path, mode_t mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Writes all of data at the current position.
  Error write(std::string_view data);
  // Closes the file and renames it to its final name.
  Error commit();
  // Closes and removes the temporary file; nothing happens after commit.
  void discard();

 private:
  OutputFile(std::string path, std::string tempPath, int fd)
      : path_(std::move(path)), tempPath_(std::move(tempPath)), fd_(fd) {}
  std::string path_;
  std::string tempPath_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace qh::packer::delta
