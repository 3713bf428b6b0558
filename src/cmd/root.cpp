/*
 * Assembles the command tree and runs it as the process's main routine. execute creates the App
 * that the commands refer to, builds the tree on it, ties both to the interrupt handler, and turns
 * the resulting error into an exit status. The App has to exist before the tree and outlive it,
 * since the commands' closures hold a reference to it.
 */
#include "cmd/root.h"

#include <signal.h>

#include <new>

#include "base/build_info.h"
#include "base/format.h"
#include "base/sink.h"
#include "base/visible_text.h"
#include "cmd/anonymous_cmd.h"
#include "cmd/app_cmd.h"
#include "cmd/channel_cmd.h"
#include "cmd/install_cmd.h"
#include "cmd/login_cmd.h"
#include "cmd/package_cmd.h"
#include "cmd/prepare_cmd.h"
#include "cmd/prompt.h"
#include "cmd/pubkey_cmd.h"
#include "cmd/publish_cmd.h"
#include "cmd/status_cmd.h"
#include "cmd/update_cmd.h"
#include "cmd/version_cmd.h"
#include "util/interrupt.h"

namespace qh::cmd {
namespace {

constexpr const char* kLongHelp =
    "QuillHaven CLI packages, publishes, and manages desktop app distribution.\n"
    "\n"
    "Features:\n"
    "  - Identity: login/logout/status/anonymous\n"
    "  - App management: app list/create/use\n"
    "  - Channel management: channel\n"
    "  - Packaging: package\n"
    "  - Release management: publish/version/channel\n"
    "  - Tools: pubkey/prompt\n"
    "  - Self install and update: install/update";

// Clean-up actions started by an interrupt get this long to finish before
// the process exits.
constexpr auto kCleanupGrace = std::chrono::milliseconds(2000);

}  // namespace

std::unique_ptr<cli::Command> newRootCmd(App& app) {
  auto root =
      std::make_unique<cli::Command>("quillhaven", "QuillHaven CLI - Cross-platform app distribution tool", kLongHelp);
  root->version = build::kVersion;
  // format fills in the build time and commit now, while {{.Version}} passes through untouched for
  // the command's own template.
  root->versionTemplate =
      format("QuillHaven CLI\n\t  Version:    {{.Version}}\n\t  Build time: %s\n\t  Git commit: %s\n",
             build::kBuildTime, build::kGitCommit);
  // Uses the input and context of the command being run, so a project config given on standard
  // input is ready before that command needs it.
  root->persistentPreRun = [&app](cli::Command& cmd, const cli::Args&) {
    return app.projectConfig().prepareProjectConfigInput(cmd.inputFd(), cmd.context());
  };
  app.projectConfig().addConfigFlag(*root);
  app.projectConfig().setWarn([&app](const std::string& message) { app.output().warning(message); });
  app.bindRoot(*root);
  root->addCommand(newLoginCmd(app));
  root->addCommand(newLogoutCmd(app));
  root->addCommand(newStatusCmd(app));
  root->addCommand(newAnonymousCmd(app));
  root->addCommand(newAppCmd(app));
  root->addCommand(newChannelCmd(app));
  root->addCommand(newVersionCmd(app));
  root->addCommand(newPackageCmd(app));
  root->addCommand(newPrepareCmd(app));
  root->addCommand(newPublishCmd(app));
  root->addCommand(newPromptCmd());
  root->addCommand(newPubkeyCmd(app));
  root->addCommand(newInstallCmd(app));
  root->addCommand(newUpdateCmd(app));
  return root;
}

// SIGPIPE is ignored so that writing to a closed pipe, as in "quillhaven status | head -1", gives
// a write error instead of killing the process before its cleanup.
int execute(int argc, char** argv, ServiceAddresses addresses, const ExtraCommands& extraCommands,
            NetworkLimits networkLimits) {
  ::signal(SIGPIPE, SIG_IGN);
  util::InterruptHandler& interrupts = util::getInterruptHandler();
  App app(std::move(addresses), networkLimits);
  app.setInterruptCleanups([&interrupts](std::function<void()> action) { interrupts.onCleanup(std::move(action)); });
  auto root = newRootCmd(app);
  // Added after the standard commands and before the arguments are parsed; an empty function adds
  // nothing.
  if (extraCommands) extraCommands(*root, app);
  root->setContext(interrupts.context());
  cli::Args args(argv + 1, argv + argc);
  Error err;
  try {
    err = root->execute(args);
  } catch (const std::bad_alloc&) {
    // Unwinding has given the memory back, so the message can be written.
    err = newError("out of memory");
  }
  // Without this wait, returning could end the process while cleanup actions are still removing
  // files. It applies whether or not the command returned an error.
  if (interrupts.isCancelled()) interrupts.waitForCleanups(kCleanupGrace);
  if (!err) return 0;
  // 128 plus 2, the number of SIGINT, is the shell's usual status for an interrupted program. No
  // error line is printed for it.
  if (is(err, ErrCanceled)) return 130;
  stderrSink().write(format("Error: %s\n", visibleLines(err.message())));
  return 1;
}

}  // namespace qh::cmd
