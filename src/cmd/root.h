#pragma once

#include <memory>

#include "cli/command.h"

namespace qh::cmd {

// The root command `quillhaven` with every subcommand attached.
std::unique_ptr<cli::Command> newRootCmd();

// Runs the command tree for the process's arguments; returns the exit status.
int execute(int argc, char** argv);

}  // namespace qh::cmd
