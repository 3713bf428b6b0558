/*
 * Declares the factory of a command that needs no App.
 */
#pragma once

#include <memory>

#include "cli/command.h"

namespace qh::cmd {

std::unique_ptr<cli::Command> newPromptCmd();

}  // namespace qh::cmd
