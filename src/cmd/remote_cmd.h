#pragma once
// What the app, channel and version command groups share: how their
// subcommands are declared and the --api-base flag they carry.

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/runtime.h"
#include "util/output.h"

namespace qh::cmd {

class App;

// A subcommand with its help texts, aliases and argument rule (none: extra
// arguments are ignored).
std::unique_ptr<cli::Command> newSubcommand(const char* use, const char* shortHelp, const char* longHelp,
                                            std::vector<std::string> aliases = {}, cli::ArgsRule args = {});

// What a service-backed subcommand runs; argument is the first command-line
// argument, or empty when none was given.
using ServiceRun = Error (*)(App& app, const cli::Command& self, const std::string& argument);

// A subcommand with --api-base that runs run.
std::unique_ptr<cli::Command> newServiceSubcommand(App& app, const char* use, const char* shortHelp,
                                                   const char* longHelp, std::vector<std::string> aliases,
                                                   cli::ArgsRule args, ServiceRun run);

// --api-base: the service address for this run.
void addAPIBaseFlag(cli::Command& cmd);
std::string apiBaseFlag(const cli::Command& cmd);

// rememberAnonymousAppID with the loaded client's credentials and identity.
void rememberAnonymousAppID(const LoadedAPIClient& loaded, const std::string& appID, util::Output* out);

}  // namespace qh::cmd
