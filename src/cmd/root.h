#pragma once

namespace qh::cmd {

// Runs the command tree for the process's arguments; returns the exit status.
int Execute(int argc, char** argv);

}  // namespace qh::cmd
