/*
 * Reads a file or an open descriptor to its end in chunks, and replaces a file's content through
 * AtomicFile, where a failed step returns at once so that commit is reached only after write and
 * sync succeed.
 */
#include "base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/syserror.h"
#include "base/unique_fd.h"

namespace qh {

Result<std::string> readWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  return readRest(fd.get(), path);
}

Result<std::string> readRest(int fd, const std::string& name, std::optional<int64_t> maxBytes) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal came before any byte was read, so nothing is lost by asking again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", name, errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Tested after the append, so the result can pass the bound by up to one buffer.
    if (maxBytes && static_cast<int64_t>(bytes.size()) > *maxBytes) break;
  }
  return bytes;
}

Error writeFileAtomic(const std::string& target, std::string_view bytes, mode_t mode) {
  Result<AtomicFile> file = AtomicFile::create(target, mode);
  if (!file.ok()) return file.error();
  if (Error err = file->write(bytes)) return err;
  if (Error err = file->sync()) return err;
  return file->commit();
}

}  // namespace qh
