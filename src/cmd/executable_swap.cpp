#include "cmd/executable_swap.h"

#include <cstdio>

#include "base/path.h"

namespace qh::cmd {

std::string freshExecutablePath(const std::string& executable) { return executable + ".new"; }

std::string backupExecutablePath(const std::string& executable) { return executable + ".old"; }

Result<std::optional<packer::outputs::OutputLock>> lockExecutableFolder(const std::string& executable) {
  const std::string folder = path::dir(executable);
  if (!packer::outputs::mayWriteIn(folder)) return std::optional<packer::outputs::OutputLock>();
  auto lock = packer::outputs::OutputLock::acquireFolder(folder);
  if (!lock.ok()) return lock.error();
  std::remove(freshExecutablePath(executable).c_str());
  std::remove(backupExecutablePath(executable).c_str());
  return std::optional<packer::outputs::OutputLock>(std::move(*lock));
}

}  // namespace qh::cmd
