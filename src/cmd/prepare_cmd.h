#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"

namespace qh::cmd {

struct PrepareOptions {
  std::string AppVersion;
  std::string OutputDir;
  bool OutputSet = false;
};

// Hidden and deprecated: lays out a package's contents without packaging.
class App;

std::unique_ptr<cli::Command> newPrepareCmd(App& app);
Error runPrepare(App& app, PrepareOptions options);

}  // namespace qh::cmd
