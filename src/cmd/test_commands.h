#pragma once

namespace qh::cli {
class Command;
}

namespace qh::cmd {

class App;

// Hidden commands used by the end-to-end tests of the shell itself.
void addTestCommands(cli::Command& root, App& app);

}  // namespace qh::cmd
