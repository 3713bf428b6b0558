#pragma once
// Replacing the project file's content without ever leaving it half
// written: the new bytes go to a temporary file in the same folder, which
// then takes the old file's place by rename.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::config {

// The calls that can fail half way through a write. Tests put failures
// in (a full disk, a failing rename); everything else uses systemFileOps.
class FileWriteOps {
 public:
  virtual ~FileWriteOps() = default;
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
};

FileWriteOps& systemFileOps();

// Writes data as the whole new content of path with the given permission
// bits. Through a symbolic link the link's target is replaced. A file that
// is not writable fails before anything is written. Should the folder not
// allow a temporary file, the file is overwritten in place instead.
Error replaceFileContents(const std::string& path, std::string_view data, mode_t permissions,
                          FileWriteOps& ops = systemFileOps());

}  // namespace qh::config
