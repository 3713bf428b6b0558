#pragma once

#include <memory>

#include "cli/command.h"

namespace qh::cmd {

class App;

// `app`: list, show, create, update and delete the current identity's
// hosted apps, and bind the project to one.
std::unique_ptr<cli::Command> newAppCmd(App& app);

}  // namespace qh::cmd
