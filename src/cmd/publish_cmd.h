/*
 * Declares the publish command and the options its flags fill, which runPublish also accepts
 * directly from other callers.
 */
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "cli/command.h"

namespace qh::cmd {

struct PublishOptions {
  std::string Version;
  std::string Description;
  bool Debug = false;
  std::string OS;
  std::string Arch;
  std::string Channel;
};

class App;

std::unique_ptr<cli::Command> newPublishCmd(App& app);
Error runPublish(App& app, PublishOptions options);

}  // namespace qh::cmd
