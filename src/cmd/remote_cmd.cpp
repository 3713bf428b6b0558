#include "cmd/remote_cmd.h"

namespace qh::cmd {
namespace {

std::string firstArg(const cli::Args& args) { return args.empty() ? std::string() : args.front(); }

}  // namespace

std::unique_ptr<cli::Command> newSubcommand(const char* use, const char* shortHelp, const char* longHelp,
                                            std::vector<std::string> aliases, cli::ArgsRule args) {
  auto cmd = std::make_unique<cli::Command>(use, shortHelp, longHelp);
  cmd->aliases = std::move(aliases);
  cmd->args = std::move(args);
  return cmd;
}

std::unique_ptr<cli::Command> newServiceSubcommand(App& app, const char* use, const char* shortHelp,
                                                   const char* longHelp, std::vector<std::string> aliases,
                                                   cli::ArgsRule args, ServiceRun run) {
  auto cmd = newSubcommand(use, shortHelp, longHelp, std::move(aliases), std::move(args));
  addAPIBaseFlag(*cmd);
  cmd->run = [&app, run](cli::Command& self, const cli::Args& given) { return run(app, self, firstArg(given)); };
  return cmd;
}

void addAPIBaseFlag(cli::Command& cmd) { cmd.flags().addString("api-base", 0, "", "API base URL"); }

std::string apiBaseFlag(const cli::Command& cmd) { return cmd.getString("api-base"); }

void rememberAnonymousAppID(const LoadedAPIClient& loaded, const std::string& appID, util::Output* out) {
  if (loaded.credentials) rememberAnonymousAppID(*loaded.credentials, loaded.identity, appID, out);
}

}  // namespace qh::cmd
