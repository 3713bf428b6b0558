#pragma once
// One run per output folder: an advisory lock on a file of the tool's in the
// folder (created 0600, so no one else can open it to hold it), held for the
// whole run and removed at its end. Taking it also clears what runs that
// were killed left there (temporary files and folders whose writer is gone).
// One run per application folder too, wherever each writes: a run that
// packs a folder while another writes its outputs into it would take them
// for application files. That lock is the same file in the application
// folder, taken unless this user cannot write there.

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file_lock.h"

namespace qh::packer::outputs {

inline constexpr const char* kOutputLockFileName = ".quillhaven.lock";

// Whether the running user may create and remove entries in dir.
bool mayWriteIn(const std::string& dir);

class OutputLock {
 public:
  // Takes the lock on targetDir (unless empty), then creates the output folder
  // when needed (stopping when ctx is cancelled) and takes its lock, neither
  // waiting; a folder locked by another run fails with
  // "another quillhaven run is using %s", a lock file of another user with
  // "cannot use <lock file> as the lock: it is owned by another user". An
  // output folder that is shared (sticky) and holds another user's lock,
  // record or pack cache is refused before anything is taken:
  // "<file> belongs to another user, and the shared folder <dir> lets no
  // one else replace it: choose another output folder (--output)".
  static Result<OutputLock> acquire(const std::string& outputDir, const std::string& targetDir = "",
                                    const Context& ctx = Context());
  // The lock of a folder that is no build's output folder (the
  // executable's, for an update): as acquire without an application
  // folder, but an output record or pack cache of someone else's there is
  // none of its business.
  static Result<OutputLock> acquireFolder(const std::string& dir);

  OutputLock(OutputLock&& other) noexcept = default;
  OutputLock& operator=(OutputLock&&) = delete;
  // Gives up the locks; the folders made for the output folder go again
  // when the run left them empty (a refused run leaves no folder behind).
  ~OutputLock();

 private:
  static Result<OutputLock> lockFolders(const std::string& outputDir, const std::string& targetDir, const Context& ctx);

  OutputLock(FileLock output, std::optional<FileLock> app, std::vector<std::string> made)
      : output_(std::move(output)), app_(std::move(app)), made_(std::move(made)) {}
  std::optional<FileLock> output_;
  std::optional<FileLock> app_;
  std::vector<std::string> made_;  // deepest first
};

}  // namespace qh::packer::outputs
