#pragma once

#include <memory>
#include <string>

#include "cli/command.h"

namespace qh::cmd {

class App;

// `version`: the versions of the project's hosted app, the latest one for a
// platform, a version's quota and its publish targets.
std::unique_ptr<cli::Command> newVersionCmd(App& app);

// A list cell: text over 40 bytes becomes at most its first 37 bytes, never
// ending inside a UTF-8 character, followed by "...".
std::string truncateDescription(const std::string& text);

}  // namespace qh::cmd
