#pragma once
// login signs the user in through the service's authorize page in the
// browser; logout forgets the user's tokens locally.

#include <memory>

#include "cli/command.h"

namespace qh::cmd {

class App;

std::unique_ptr<cli::Command> newLoginCmd(App& app);
std::unique_ptr<cli::Command> newLogoutCmd(App& app);

}  // namespace qh::cmd
