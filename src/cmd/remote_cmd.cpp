/*
 * Builds the subcommands that the service-backed command groups have in common.
 * newServiceSubcommand extends newSubcommand with the --api-base flag and a run closure that packs
 * the flag and the first argument into a ServiceCall.
 */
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
  // Shared with the run closure because the flag keeps a raw pointer to the string, which has to
  // outlive this function.
  auto apiBase = std::make_shared<std::string>();
  cmd->flags().bindString(apiBase.get(), "api-base", 0, "", "API base URL");
  // The flag's value is read when the command runs, not when it is declared, so it is the parsed
  // one.
  cmd->run = [&app, run = std::move(run), apiBase](cli::Command&, const cli::Args& given) {
    return run(app, ServiceCall{*apiBase, firstArg(given)});
  };
  return cmd;
}

void bindPageFlags(cli::Command& cmd, PageFlags& flags, int64_t defaultSize) {
  cmd.flags().bindInt(&flags.page, "page", 'p', 1, "Page number");
  cmd.flags().bindInt(&flags.size, "size", 's', defaultSize, "Page size");
}

void bindConfirmFlag(cli::Command& cmd, ConfirmFlags& flags, const char* usage) {
  cmd.flags().bindBool(&flags.yes, "yes", 0, false, usage);
}

void rememberAnonymousAppID(const LoadedAPIClient& loaded, const std::string& appID, util::Output* out) {
  // A load that failed before reaching the client factory has no clients, and then there is
  // nothing to record with.
  if (loaded.clients) rememberAnonymousAppID(*loaded.clients, loaded.identity, appID, out);
}

}  // namespace qh::cmd
