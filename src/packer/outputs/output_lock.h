#pragma once
// One run per output folder: an advisory lock on a file of the tool's in the
// folder, held for the whole run and removed at its end. Taking it also
// clears what runs that were killed left there (temporary files and folders
// whose writer is gone). One run per application folder too, wherever each
// writes: a run that packs a folder while another writes its outputs into
// it would take them for application files. That lock is on the folder
// itself, so nothing is added to the application (which may be read-only).

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/unique_fd.h"

namespace qh::packer::outputs {

inline constexpr const char* kOutputLockFileName = ".quillhaven.lock";

class OutputLock {
 public:
  // Takes the lock on appDir (unless empty), then creates the output folder
  // when needed (stopping when ctx is cancelled) and takes its lock, neither
  // waiting; a folder locked by another run fails with
  // "another quillhaven run is using %s".
  static Result<OutputLock> acquire(const std::string& outputDir, const std::string& appDir = "",
                                    const Context& ctx = Context());

  OutputLock(OutputLock&& other) noexcept = default;
  OutputLock& operator=(OutputLock&&) = delete;
  ~OutputLock();

 private:
  OutputLock(std::string path, UniqueFd fd, UniqueFd appFd)
      : path_(std::move(path)), fd_(std::move(fd)), appFd_(std::move(appFd)) {}
  std::string path_;
  UniqueFd fd_;  // the lock lasts as long as the descriptor
  UniqueFd appFd_;
};

}  // namespace qh::packer::outputs
