#include "cmd/update_cmd.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "base/atomic_file.h"
#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/visible_text.h"
#include "cmd/app.h"
#include "cmd/executable_swap.h"
#include "selfupdate/build_target.h"
#include "selfupdate/release_host.h"
#include "util/files.h"

namespace qh::cmd {
namespace {

constexpr const char* kLongHelp =
    "Check and update QuillHaven CLI to the latest version.\n"
    "\n"
    "Examples:\n"
    "  quillhaven update               # update to latest\n"
    "  quillhaven update -v 1.0.0      # update to a specific version";

struct Installation {
  std::string executable;  // links resolved
  std::string folder;
};

Result<Installation> currentCLIInstallation() {
  std::string running = executablePath();
  if (running.empty()) return newError("cannot read /proc/self/exe");
  char* resolved = ::realpath(running.c_str(), nullptr);
  if (!resolved) return pathError("realpath", running, errno);
  std::string executable = resolved;
  ::free(resolved);
  return Installation{executable, path::dir(executable)};
}

// The permission bits the new executable gets: those of the file it replaces.
mode_t executableMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 0777;
  return 0755;
}

// Keeps the executable as the backup: a second name for the same file, or
// a copy where the file system has no hard links. The executable itself
// stays where it is.
Error keepBackup(const std::string& executable, const std::string& backup) {
  if (::link(executable.c_str(), backup.c_str()) == 0) return Error();
  Result<AtomicFile> copy = AtomicFile::create(backup, executableMode(executable));
  if (!copy.ok()) return copy.error();
  if (Error err = copy->handOver()) return err;
  if (Error err = util::copyFile(executable, copy->tempPath())) return err;
  return copy->commit();
}

// Downloads the release beside the executable as ".new", keeps the old one
// as ".old", renames the new one over it, and drops the backup. The path
// names a whole executable at every moment, the old one until the rename,
// so a kill at any point leaves a tool that runs. False when the
// executable already has the release's MD5.
Result<bool> updateCLIExecutable(App& app, selfupdate::ReleaseHost& host, const std::string& version,
                                 const std::string& executable, const selfupdate::CLIFileInfo& release) {
  util::Output& out = app.output();
  std::string name = path::base(executable);
  if (isBlank(name)) name = selfupdate::cliExecutableName();
  if (util::fileExists(executable)) {
    Result<std::string> current = util::calculateMD5(executable);
    if (current.ok() && *current == release.MD5) {
      out.info(format("%s is already up to date", name));
      return false;
    }
  }
  std::string fresh = freshExecutablePath(executable);
  std::string backup = backupExecutablePath(executable);
  out.info("Downloading new version...");
  std::string url = host.buildCLIAssetURL(version, release.Path);
  if (Error err = host.downloadFileWithProgress(url, fresh, release.MD5, release.Size, executableMode(executable),
                                                selfupdate::checkExecutableFormat)) {
    std::remove(fresh.c_str());
    return errorf("download failed: %w", err);
  }
  std::remove(backup.c_str());  // left by an earlier update that could not remove it
  if (util::fileExists(executable)) {
    if (Error err = keepBackup(executable, backup)) {
      std::remove(fresh.c_str());
      return errorf("failed to backup old version: %w", err);
    }
  }
  app.reached("update: executable backed up");
  if (std::rename(fresh.c_str(), executable.c_str()) != 0) {
    Error err = pathError("rename", fresh, errno);
    std::remove(backup.c_str());  // the executable was never moved
    return errorf("failed to install new version: %w", err);
  }
  app.reached("update: new executable in place");
  std::remove(backup.c_str());
  out.info(format("%s updated", name));
  return true;
}

}  // namespace

std::unique_ptr<cli::Command> newUpdateCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>("update", "Update QuillHaven CLI", kLongHelp);
  auto version = std::make_shared<std::string>();
  cmd->flags().bindString(version.get(), "version", 'v', "", "Version to update to (default: latest)");
  cmd->run = [&app, version](cli::Command&, const cli::Args&) { return runUpdate(app, *version); };
  return cmd;
}

Error runUpdate(App& app, const std::string& version) {
  util::Output& out = app.output();
  out.info("=== QuillHaven CLI Updater ===");
  out.info("");
  Result<Installation> current = currentCLIInstallation();
  if (!current.ok()) return errorf("failed to get current executable path: %w", current.error());
  std::string resourceDir = path::join(current->folder, "resource");
  out.info(format("Install dir: %s", current->folder));

  selfupdate::ReleaseHost host(app.addresses().resourceBase, &out, app.networkLimits().stall, app.context());
  Result<selfupdate::CLIRelease> release = host.resolveCLIRelease(version, "Checking latest version...");
  if (!release.ok()) return release.error();
  out.info(format("Target version: %s", visibleText(release->Version)));
  out.info("");

  // Another update of the same executable would write the same ".new" and
  // ".old" names, and each could install what the other downloaded.
  auto lock = lockExecutableFolder(current->executable);
  if (!lock.ok()) return errorf("cannot update %s: %w", current->executable, lock.error());
  Result<bool> updated = updateCLIExecutable(app, host, release->Version, current->executable, release->Executable);
  if (!updated.ok()) return updated.error();
  out.info("");
  if (Error err = makeDirs(resourceDir, 0755)) return errorf("failed to create resource directory: %w", err);
  if (Error err = host.downloadAndExtractResource(release->Version, &release->Meta, resourceDir)) {
    if (is(err, ErrCanceled)) return err;
    out.info(format("Warning: failed to update resource: %v", err));
  }
  out.info("");
  out.info("=== Update complete ===");
  out.info(format("Version: %s", visibleText(release->Version)));
  return Error();
}

}  // namespace qh::cmd
