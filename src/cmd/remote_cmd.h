#pragma once
// What the app, channel and version command groups share: how their
// subcommands are declared and the --api-base flag they carry.

#include <cstdint>
#include <functional>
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

// What a service-backed subcommand runs with: its --api-base (the service
// address for this run) and its first command-line argument, empty when none
// was given.
struct ServiceCall {
  std::string apiBase;
  std::string argument;
};
using ServiceRun = std::function<Error(App& app, const ServiceCall& call)>;

// A subcommand with --api-base that runs run.
std::unique_ptr<cli::Command> newServiceSubcommand(App& app, const char* use, const char* shortHelp,
                                                   const char* longHelp, std::vector<std::string> aliases,
                                                   cli::ArgsRule args, ServiceRun run);

// run with the subcommand's own flags, bound to flags.
template <class Flags>
ServiceRun withFlags(std::shared_ptr<Flags> flags, Error (*run)(App&, const ServiceCall&, const Flags&)) {
  return [flags = std::move(flags), run](App& app, const ServiceCall& call) { return run(app, call, *flags); };
}

// --page/-p and --size/-s of a list.
struct PageFlags {
  int64_t page = 1;
  int64_t size = 0;
};
void bindPageFlags(cli::Command& cmd, PageFlags& flags, int64_t defaultSize);

// --yes of a delete.
struct ConfirmFlags {
  bool yes = false;
};
void bindConfirmFlag(cli::Command& cmd, ConfirmFlags& flags, const char* usage);

// rememberAnonymousAppID with the loaded client's credentials and identity.
void rememberAnonymousAppID(const LoadedAPIClient& loaded, const std::string& appID, util::Output* out);

}  // namespace qh::cmd
