#pragma once

#include <memory>

#include "cli/command.h"

namespace qh::cmd {

class App;

// `version`: the versions of the project's hosted app, the latest one for a
// platform, a version's quota and its publish targets.
std::unique_ptr<cli::Command> newVersionCmd(App& app);

}  // namespace qh::cmd
