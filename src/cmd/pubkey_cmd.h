#pragma once

#include <memory>

#include "cli/command.h"

namespace qh::cmd {

class App;

// `pubkey`: prints the project app's public key, prepared by the service
// for a programming language.
std::unique_ptr<cli::Command> newPubkeyCmd(App& app);

}  // namespace qh::cmd
