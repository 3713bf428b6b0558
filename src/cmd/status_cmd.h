#pragma once
// status: which identity the tool acts as, and what it knows of the project.

#include <memory>

#include "cli/command.h"

namespace qh::cmd {

class App;

std::unique_ptr<cli::Command> newStatusCmd(App& app);

}  // namespace qh::cmd
