#pragma once
// `update`: replaces the running executable with the chosen release and
// refreshes the resources beside it.

#include <memory>
#include <string>

#include "base/error.h"
#include "cli/command.h"

namespace qh::cmd {

class App;

std::unique_ptr<cli::Command> newUpdateCmd(App& app);
Error runUpdate(App& app, const std::string& version);

}  // namespace qh::cmd
