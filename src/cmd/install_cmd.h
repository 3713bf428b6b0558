#pragma once
// `install`: puts the tool's executable into an install folder, unpacks the
// release's resources beside it and checks that the folder is on PATH.

#include <memory>
#include <string>

#include "base/error.h"
#include "cli/command.h"

namespace qh::cmd {

class App;

std::unique_ptr<cli::Command> newInstallCmd(App& app);
Error runInstall(App& app, const std::string& version, const std::string& dir);

}  // namespace qh::cmd
