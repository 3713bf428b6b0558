/*
 * Fetches the public key of the app the project names and prints it. runPubkey goes from project
 * file to app id, credentials, client and request, stopping at the first failure. The key goes to
 * the command's own output, while diagnostics go through the app's printer.
 */
#include "cmd/pubkey_cmd.h"

#include "base/strings.h"
#include "base/visible_text.h"
#include "cmd/app.h"
#include "cmd/runtime.h"
#include "service/endpoints.h"

namespace qh::cmd {
namespace {

// Prints "<label>: <error>" and gives the error back.
Error failed(util::Output& out, const char* label, Error err) {
  out.errorDetail(label, err);
  return err;
}

Error runPubkey(App& app, const cli::Command& self, const std::string& language) {
  util::Output& out = app.output();
  auto project = app.projectConfig().loadProjectConfigForCommand();
  if (!project.ok()) {
    out.errorDetail("Failed to load project config", project.error());
    return errorf("failed to load project config: %w", project.error());
  }
  std::string appID = trim(project->AppID);
  if (appID.empty()) {
    return failed(out, "Failed to resolve publish app id", newError("project config is missing publish.cloud.appId"));
  }
  // The value is not used further; asking for it first reports unreadable credentials under their
  // own label, before a client is made.
  auto credentials = app.apiClients().credentials();
  if (!credentials.ok()) return failed(out, "Failed to load config", credentials.error());
  LoadedAPIClient loaded = loadCommandAPIClientForApp(app, &out, "", appID);
  if (loaded.error) return loaded.error;

  service::ObfuscatedCodeRequest request{language};
  auto reply =
      requireOK(&out, "generate public key",
                service::ApplicationService(*loaded.client).getObfuscatedPublicKey(app.context(), appID, request));
  if (!reply.ok()) return reply.error();
  const std::string& key = reply->Data.PublicKey;
  // A reply can succeed and still carry a blank key, which must not be printed as a result.
  if (isBlank(key))
    return failed(out, "Failed to generate public key", newError("server returned an empty public key"));
  // Reached only after the service has returned a key for this app id.
  rememberAnonymousAppID(app.apiClients(), loaded.identity, appID, &out);
  // A checked write, so output that cannot be written fails the command instead of passing for a
  // printed key.
  if (Error err = self.out().writeChecked(visibleLines(key) + "\n"))
    return failed(out, "Failed to write public key", err);
  return Error();
}

}  // namespace

std::unique_ptr<cli::Command> newPubkeyCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>(
      "pubkey", "Get public key", "Fetch the current project's public key from remote and print it to stdout.");
  cmd->aliases = {"publickey"};
  // Shared between the flag binding and the run function, so it outlives this call.
  auto language = std::make_shared<std::string>();
  cmd->flags().bindString(language.get(), "language", 'l', "go", "Target language (go/javascript/typescript/python)");
  cmd->run = [&app, language](cli::Command& self, const cli::Args&) { return runPubkey(app, self, *language); };
  return cmd;
}

}  // namespace qh::cmd
