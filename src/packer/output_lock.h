#pragma once
// One run per output folder: an advisory lock on a file of the tool's in the
// folder, held for the whole run and removed at its end. Taking it also
// clears what runs that were killed left there (temporary files and folders
// whose writer is gone).

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh::packer {

inline constexpr const char* kOutputLockFileName = ".quillhaven.lock";

class OutputLock {
 public:
  // Creates the folder when needed and takes the lock without waiting; a
  // folder locked by another run fails with
  // "another quillhaven run is using %s".
  static Result<OutputLock> acquire(const std::string& outputDir);

  OutputLock(OutputLock&& other) noexcept = default;
  OutputLock& operator=(OutputLock&&) = delete;
  ~OutputLock();

 private:
  OutputLock(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;  // the lock lasts as long as the descriptor
};

}  // namespace qh::packer
