#pragma once
// Commands that only one of the two executables adds (the test executable's
// hidden helpers); the shipped executable adds none.

namespace qh::cli {
class Command;
}

namespace qh::cmd {

void addExtraCommands(cli::Command& root);

}  // namespace qh::cmd
