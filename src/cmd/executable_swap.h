#pragma once
// The names an update writes beside the executable it replaces, and the
// lock that keeps one install or update at a time in its folder.

#include <optional>
#include <string>

#include "base/error.h"
#include "packer/outputs/output_lock.h"

namespace qh::cmd {

// The downloaded release until it is renamed over the executable.
std::string freshExecutablePath(const std::string& executable);
// The second name the executable keeps while it is replaced.
std::string backupExecutablePath(const std::string& executable);

// Takes the lock of the executable's folder, creating the folder when
// needed, and removes what an install or update killed there left: its
// temporary downloads and the new and backup executables. Whoever wrote
// them held this lock, so now that it is free their writer is gone and
// neither is the executable. None when the user may not write there (a
// system-wide install): nothing of theirs is left to clear, and an update
// that has to write fails there on its own.
Result<std::optional<packer::outputs::OutputLock>> lockExecutableFolder(const std::string& executable);

}  // namespace qh::cmd
