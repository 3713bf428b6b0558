/*
 * Derives the side names of an executable by suffix, so /opt/q gives /opt/q.new and /opt/q.old,
 * and clears both once the folder's lock call has succeeded.
 */
#include "cmd/executable_swap.h"

#include <cstdio>

#include "base/path.h"

namespace qh::cmd {

std::string freshExecutablePath(const std::string& executable) { return executable + ".new"; }

std::string backupExecutablePath(const std::string& executable) { return executable + ".old"; }

Result<packer::outputs::OutputLock> lockExecutableFolder(const std::string& executable) {
  auto lock = packer::outputs::OutputLock::acquireFolder(path::dir(executable));
  if (!lock.ok()) return lock.error();
  // Usually neither file exists; remove then fails, and its result is ignored.
  std::remove(freshExecutablePath(executable).c_str());
  std::remove(backupExecutablePath(executable).c_str());
  return lock;
}

}  // namespace qh::cmd
