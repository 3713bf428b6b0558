#pragma once
// The one name form of the tool's temporary files and folders: written
// beside their final name as ".<name>.<pid>-<salt>-<n>.tmp", or made in the
// system's temporary folder as "<prefix><pid>-<random>". The writer's
// process id in the name lets a later run tell a crash leftover (its writer
// is gone) from the work of a run that is still going.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh {

// A fresh temporary path beside target, unique across processes and threads.
std::string temporaryPathFor(const std::string& target);

// The writer's process id when name (one path element) has the form of
// temporaryPathFor.
std::optional<pid_t> temporaryNameOwner(std::string_view name);

// The makeTempDir pattern "<prefix><pid>-*" for a folder of this run in the
// system's temporary folder.
std::string runTempDirPattern(std::string_view prefix);

// Whether a process with this id exists (one of another user counts).
bool processExists(pid_t pid);

// Marks the temporary just made at path, open as fd (a file open for
// writing, or a folder), as still being written for as long as fd stays
// open: removeDeadTemporaries then leaves it alone whatever its name's
// process id says, also when the writer runs in another PID namespace or on
// another host of a shared folder. Where the file system has no locks,
// nothing there is taken for dead: it is left for the user. False when
// another run, taking it for a dead one's, held it first or removed it in
// between (it is then theirs to remove); a writer makes another then.
bool holdNewTemporary(int fd, const std::string& path);

// The temporary folder just made at path open and held as holdNewTemporary
// holds it; an invalid descriptor when it cannot be opened or another run
// took it first.
UniqueFd holdTemporaryFolder(const std::string& path);

// A new folder (mode as mkdir takes it) beside target under a name of
// temporaryPathFor, held as holdTemporaryFolder holds it from before anyone
// could take it for a dead run's: one that such a run took between its
// making and its hold is theirs, and another name is made. Its path and the
// hold, which is to stay open for as long as the folder is there.
Result<std::pair<std::string, UniqueFd>> makeHeldFolderBeside(const std::string& target, mode_t mode);

// The same for a folder of this run (mode 0700) in the system's temporary
// folder, named after runTempDirPattern(prefix) as makeTempDir names it.
Result<std::pair<std::string, UniqueFd>> makeRunTempDir(std::string_view prefix);

// Removes the entries of folder, files or folders, that have the form of
// temporaryPathFor and whose writer is gone, when they are this user's.
// A writer is gone when no process of its id is seen and no one holds the
// entry (holdNewTemporary). Nothing else is touched.
void removeDeadTemporaries(const std::string& folder);

// Removes the folders of the system's temporary folder that earlier runs of
// the tool made there (makeRunTempDir with one of its prefixes) and left
// behind when they were killed: this user's folders whose run is gone, as
// removeDeadTemporaries tells it.
void removeDeadRunTempDirs();

}  // namespace qh
