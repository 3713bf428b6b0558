/*
 * Installs a release of the command-line tool into a folder. newInstallCmd only binds the flags;
 * runInstall does the work: it settles the folder, resolves the release, creates and locks the
 * folder, downloads the executable, then fetches the resource files and deals with PATH. A failure
 * up to and including the executable ends the run, while a failed resource download is only a
 * warning unless the run was canceled.
 */
#include "cmd/install_cmd.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/visible_text.h"
#include "cmd/app.h"
#include "cmd/executable_swap.h"
#include "cmd/user_path.h"
#include "selfupdate/build_target.h"
#include "selfupdate/release_host.h"
#include "util/files.h"

namespace qh::cmd {
namespace {

constexpr const char* kLongHelp =
    "Install QuillHaven CLI into ~/.local/bin, or the folder --dir names, with its resource files\n"
    "in resource/ beside it. No shell start-up file is edited: when the folder is not on PATH, the\n"
    "line to add to ~/.profile is printed.\n"
    "\n"
    "Examples:\n"
    "  quillhaven install               # install to ~/.local/bin\n"
    "  quillhaven install -d ~/tools    # install to specified directory\n"
    "  quillhaven install -v 1.0.0      # install a specific version";

// HOME=/home/u gives /home/u/.local/bin. An unset and an empty HOME are both errors, so no folder
// is made up in their place.
Result<std::string> getDefaultInstallDir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return errorf("failed to get user home directory: %w", newError("$HOME is not defined"));
  return path::join(home, ".local", "bin");
}

// Expects dir to exist and its lock to be held by the caller. The size and MD5 to check against
// come from the release's own record, and the format check is handed to the download as well.
// Returns the full path of the installed file.
Result<std::string> installCLIExecutable(selfupdate::ReleaseHost& host, util::Output& out, const std::string& version,
                                         const std::string& dir, const selfupdate::CLIFileInfo& executable) {
  std::string name = selfupdate::cliExecutableName();
  std::string target = path::join(dir, name);
  out.info(format("Downloading %s...", name));
  std::string url = host.buildCLIAssetURL(version, executable.Path);
  if (Error err = host.downloadFileWithProgress(url, target, executable.MD5, executable.Size, 0755,
                                                selfupdate::checkExecutableFormat)) {
    return errorf("failed to download %s: %w", name, err);
  }
  out.info("Download complete");
  return target;
}

}  // namespace

std::unique_ptr<cli::Command> newInstallCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>("install", "Install QuillHaven CLI", kLongHelp);
  auto version = std::make_shared<std::string>();
  auto dir = std::make_shared<std::string>();
  cmd->flags().bindString(version.get(), "version", 'v', "", "Version to install (default: latest)");
  cmd->flags().bindString(dir.get(), "dir", 'd', "", "Install directory (default: ~/.local/bin)").namesFile = true;
  // The lambda holds its own shared pointers, so the strings the flags were bound to outlive this
  // function and carry the parsed values when the command runs. The app is held by reference and
  // must outlive the command.
  cmd->run = [&app, version, dir](cli::Command&, const cli::Args&) { return runInstall(app, *version, *dir); };
  return cmd;
}

Error runInstall(App& app, const std::string& version, const std::string& dir) {
  util::Output& out = app.output();
  out.info("=== QuillHaven CLI Installer ===");
  out.info("");
  std::string installDir = dir;
  if (installDir.empty()) {
    Result<std::string> fallback = getDefaultInstallDir();
    if (!fallback.ok()) return fallback.error();
    installDir = *fallback;
  }
  std::string resourceDir = path::join(installDir, "resource");
  out.info(format("Install dir: %s", installDir));

  selfupdate::ReleaseHost host(app.addresses().resourceBase, &out, app.networkLimits().stall, app.context());
  // Resolved before a folder is created, so a version that cannot be found leaves nothing behind
  // on disk.
  Result<selfupdate::CLIRelease> release = host.resolveCLIRelease(version, "Fetching latest version info...");
  if (!release.ok()) return release.error();
  // The version text comes from the release host, so it goes through visibleText before it reaches
  // the terminal.
  out.info(format("Target version: %s", visibleText(release->Version)));
  out.info("");

  if (Error err = makeDirs(installDir, 0755)) return errorf("failed to create install directory: %w", err);
  // An update of an executable in the folder writes names beside it that
  // an install must not meet half way.
  auto lock = lockExecutableFolder(path::join(installDir, selfupdate::cliExecutableName()));
  // The lock stays in scope until the function returns, which keeps the resource extraction under
  // it as well as the executable.
  if (!lock.ok()) return errorf("cannot install into %s: %w", installDir, lock.error());
  Result<std::string> installed = installCLIExecutable(host, out, release->Version, installDir, release->Executable);
  if (!installed.ok()) return installed.error();
  if (Error err = makeDirs(resourceDir, 0755)) return errorf("failed to create resource directory: %w", err);
  out.info("");
  if (Error err = host.downloadAndExtractResource(release->Version, &release->Meta, resourceDir)) {
    // A canceled run must stop here; otherwise it would go on to the PATH step and announce a
    // complete install.
    if (is(err, ErrCanceled)) return err;
    // The executable is already in place by now, so the install carries on without its resources.
    out.info(format("Warning: failed to download resource: %v", err));
    out.info("You can run quillhaven update later to retry");
  }
  out.info("");
  // PATH outlives this working directory.
  addToPathPosix(out, path::absolute(installDir));
  out.info("");

  out.info("=== Install complete ===");
  out.info(format("Version: %s", visibleText(release->Version)));
  out.info(format("Installed at: %s", *installed));
  out.info("");
  out.info("Please reopen your terminal to use quillhaven");
  out.info("Usage: quillhaven --help");
  return Error();
}

}  // namespace qh::cmd
