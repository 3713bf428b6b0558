#pragma once

#include <functional>
#include <memory>

#include "cli/command.h"
#include "cmd/app.h"

namespace qh::cmd {

// Commands that only one executable adds (the test executable's hidden helpers).
using ExtraCommands = std::function<void(cli::Command& root, App& app)>;

// The root command `quillhaven` with every subcommand attached.
std::unique_ptr<cli::Command> newRootCmd(App& app);

// Runs the command tree for the process's arguments with this executable's
// service addresses; returns the exit status.
int execute(int argc, char** argv, ServiceAddresses addresses, const ExtraCommands& extraCommands = {},
            NetworkLimits networkLimits = {});

}  // namespace qh::cmd
