#pragma once
// A file that appears under its name only once it is complete: it is
// written under a unique temporary name in the same folder and renamed into
// place by commit(). Dropped before commit, it removes the temporary file,
// so a failed or cancelled write leaves the old file (or nothing) behind.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh {

// The system calls that can fail half way through a write. Tests derive
// from it to put failures in (a full disk, a failing rename).
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual ssize_t write(int fd, const void* data, size_t size);
  virtual int fsync(int fd);
  virtual int rename(const char* from, const char* to);
};

// Whether a new file's permission bits are exactly the ones given, or the
// ones given less the process umask (as open(2) creates files).
enum class Permissions { exact, lessUmask };

class AtomicFile {
 public:
  // Creates the temporary file beside target with the permission bits
  // given; exact bits are given only at commit, so until then the file is
  // its owner's alone (a download nobody can run before it is checked).
  // Errors name the target; a failed creation leaves errno as the failed
  // call set it.
  static Result<AtomicFile> create(const std::string& target, mode_t mode,
                                   Permissions permissions = Permissions::exact);
  // The same with exact bits, the writes, syncs and the rename going
  // through ops, which must outlive the file.
  static Result<AtomicFile> create(const std::string& target, mode_t mode, FileOps& ops);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();

  int fd() const { return fd_; }
  const std::string& target() const { return target_; }
  const std::string& tempPath() const { return tempPath_; }

  // Writes all of data at the current position.
  Error write(std::string_view data);
  // Flushes the written bytes to the disk.
  Error sync();
  // Closes the file for another program, which writes tempPath() itself:
  // from then on that names a file in a folder of this writer's beside the
  // target, held (holdNewTemporary) while the program makes the file anew, so
  // no clean-up takes it for a dead run's. commit() then gives it the mode
  // and renames it.
  Error handOver();
  // Closes the file and renames it to the target.
  Error commit();
  // Closes and removes the temporary file; nothing happens after commit.
  void discard();

 private:
  AtomicFile(std::string target, std::string tempPath, int fd, mode_t mode, FileOps* ops)
      : target_(std::move(target)), tempPath_(std::move(tempPath)), fd_(fd), mode_(mode), ops_(ops) {}
  static Result<AtomicFile> open(const std::string& target, mode_t mode, Permissions permissions, FileOps* ops);
  void releaseHold();
  void removeHandOverFolder();

  std::string target_;
  std::string tempPath_;
  int fd_ = -1;
  // A second descriptor of the file that holds it (holdNewTemporary) until it
  // is renamed or removed, so no other run takes it for a dead one's.
  int held_ = -1;
  // The folder of tempPath_ once it is handed over.
  std::string handOverFolder_;
  mode_t mode_ = 0;
  FileOps* ops_ = nullptr;
  bool handedOver_ = false;
  bool done_ = false;
};

}  // namespace qh
