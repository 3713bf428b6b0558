/*
 * Builds the command group for the anonymous session and runs its subcommands. Each subcommand
 * goes through one wrapper that loads the credentials for the chosen API base and passes them to
 * an action along with the printer. Actions that change the session go through the client factory,
 * while the loaded credentials serve for checks and local output. Status treats the server as
 * optional and falls back to the local record, whereas a failed create, rotate, bind or clear is
 * printed and returned as an error.
 */
#include "cmd/anonymous_cmd.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/runtime.h"
#include "service/endpoints.h"

namespace qh::cmd {
namespace {

// A subcommand with --api-base whose body gets the loaded credentials.
using AnonymousAction = std::function<Error(App&, config::Config&, util::Output&)>;

std::unique_ptr<cli::Command> anonymousSubcommand(App& app, const char* use, const char* shortHelp,
                                                  AnonymousAction action) {
  auto cmd = std::make_unique<cli::Command>(use, shortHelp);
  // The flag binding holds a raw pointer to this string, and the copy of the shared pointer in run
  // keeps it alive as long as the command. App is captured by reference and must outlive the
  // command.
  auto apiBase = std::make_shared<std::string>();
  cmd->flags().bindString(apiBase.get(), "api-base", 0, "", "API base URL");
  cmd->run = [&app, apiBase, action](cli::Command&, const cli::Args&) -> Error {
    util::Output& out = app.output();
    auto loaded = loadCommandRuntimeConfig(app, out, *apiBase);
    if (!loaded.ok()) return loaded.error();
    return action(app, **loaded, out);
  };
  return cmd;
}

// Trouble in reaching the server is only a warning here: each of the three failure branches prints
// the local record and returns success.
Error showStatus(App& app, config::Config& credentials, util::Output& out) {
  if (!credentials.hasAnonymousSession()) {
    out.info("Anonymous session: Not initialized");
    out.info("A session will be created automatically on the first remote command while logged out");
    return {};
  }
  Context ctx = app.context();
  auto client = app.apiClients().newAnonymousClient(ctx);
  if (!client.ok()) {
    out.warning(format("Failed to verify anonymous session remotely: %v", client.error()));
    printLocalAnonymousSession(&out, credentials);
    return {};
  }
  auto reply = service::AnonymousService(*client).getCurrentAnonymousSession(ctx);
  if (!reply.ok()) {
    out.warning(format("Failed to fetch remote anonymous session: %v", reply.error()));
    printLocalAnonymousSession(&out, credentials);
    return {};
  }
  // A reply can arrive and still carry a failure code in its body, so the code is checked apart
  // from reply.ok(). A blank message is shown as "empty response".
  if (reply->Code != 200) {
    out.warning(
        format("Failed to fetch remote anonymous session: %s", isBlank(reply->Msg) ? "empty response" : reply->Msg));
    printLocalAnonymousSession(&out, credentials);
    return {};
  }
  const service::SessionCurrentResponse& remote = reply->Data;
  out.info("Anonymous session: Active");
  out.field("Publisher ID", remote.PublisherId);
  out.field("Guest User ID", remote.GuestUserId);
  out.field("Status", remote.Status);
  out.field("App Count", format("%d", remote.AppCount));
  // This count comes from the local credentials and the one above from the server, so the two can
  // differ.
  out.field("Tracked App IDs", format("%d", credentials.anonymousAppIDs().size()));
  out.field("Created At", remote.CreatedAt.rfc3339());
  out.field("Last Seen At", remote.LastSeenAt.rfc3339());
  out.field("Expires At", remote.ExpiresAt.rfc3339());
  // The pending mark is read from the local record; the dereference rests on the session check at
  // the top.
  if (credentials.Anonymous->PendingBind)
    out.warning("This anonymous session is still pending bind to a logged-in user");
  return {};
}

Error createSession(App& app, config::Config& credentials, util::Output& out, bool force) {
  // Without --force an existing session is shown and kept, and the command still succeeds.
  if (credentials.hasAnonymousSession() && !force) {
    out.warning("Anonymous session already exists; use --force to replace it");
    printLocalAnonymousSession(&out, credentials);
    return {};
  }
  auto created = app.apiClients().createAnonymousSession(app.context());
  if (!created.ok()) {
    out.errorDetail("Failed to create anonymous session", created.error());
    return created.error();
  }
  out.success("Created anonymous session");
  // Prints the record that the call returned, because credentials was loaded before the new
  // session existed.
  printLocalAnonymousSession(&out, &*created);
  return {};
}

Error rotateSession(App& app, config::Config&, util::Output& out) {
  auto rotated = app.apiClients().rotateAnonymousSession(app.context());
  if (!rotated.ok()) {
    out.errorDetail("Failed to rotate anonymous session", rotated.error());
    return rotated.error();
  }
  out.success("Rotated anonymous token");
  printLocalAnonymousSession(&out, &*rotated);
  return {};
}

Error bindSession(App& app, config::Config& credentials, util::Output& out) {
  service::ClientFactory& factory = app.apiClients();
  // Copied before the bind call, so that both the failure and the success path work on the session
  // as it was when the command began.
  std::optional<config::AnonymousSession> session = credentials.Anonymous;
  auto bound = factory.bindAnonymousSession(app.context());
  if (!bound.ok()) {
    // Marks the session so that the open bind can be seen later, for instance in status. The
    // result of marking is dropped on purpose, leaving the bind error as the one the user gets.
    if (session) (void)factory.markBindPending(*session);
    out.errorDetail("Failed to bind anonymous session", bound.error());
    return bound.error();
  }
  // The bind itself has succeeded by now; an error from here concerns the saved credentials, hence
  // the different message.
  if (Error err = factory.forgetBoundSession(*session)) {
    out.errorDetail("Failed to save config", err);
    return err;
  }
  out.success("Bound anonymous session to current user");
  out.field("Migrated Apps", format("%d", bound->MigratedAppCount));
  out.field("Publisher ID", bound->PublisherId);
  return {};
}

Error clearSession(App& app, config::Config& credentials, util::Output& out) {
  if (!credentials.hasAnonymousSession()) {
    out.info("No anonymous session saved");
    return {};
  }
  auto saved = app.apiClients().updateCredentials([](config::Config& stored) {
    // The stored credentials are checked again because they may differ from the copy loaded
    // earlier. The return value tells whether the callback changed anything.
    if (!stored.hasAnonymousSession()) return false;
    stored.clearAnonymousSession();
    return true;
  });
  if (!saved.ok()) {
    out.errorDetail("Failed to save config", saved.error());
    return saved.error();
  }
  out.success("Cleared local anonymous session");
  return {};
}

}  // namespace

void printLocalAnonymousSession(util::Output* out, const config::AnonymousSession* session) {
  if (!out || !session) return;
  out->info("Anonymous session: Active (local)");
  if (std::string id = trim(session->PublisherID); !id.empty()) out->field("Publisher ID", id);
  if (std::string id = trim(session->GuestUserID); !id.empty()) out->field("Guest User ID", id);
  // A zero time is treated like a missing one, so no meaningless expiry date is printed.
  if (session->ExpiresAt && !session->ExpiresAt->isZero()) out->field("Expires At", session->ExpiresAt->rfc3339());
  if (!session->AppIDs.empty()) out->field("Tracked App IDs", format("%d", session->AppIDs.size()));
  if (session->PendingBind) out->field("Pending Bind", "true");
}

void printLocalAnonymousSession(util::Output* out, const config::Config& credentials) {
  // An absent session becomes a null pointer, for which the other overload prints nothing.
  printLocalAnonymousSession(out, credentials.Anonymous ? &*credentials.Anonymous : nullptr);
}

std::unique_ptr<cli::Command> newAnonymousCmd(App& app) {
  auto group = std::make_unique<cli::Command>(
      "anonymous", "Anonymous publisher session management",
      "Inspect and manage the anonymous publisher session used when no user is logged in.");
  group->addCommand(anonymousSubcommand(app, "status", "Show anonymous session status", showStatus));

  // The action captures the shared pointer, not the value: the flag is parsed only after this
  // function returns, so a copied bool would stay false. The pointer also keeps the flag's storage
  // alive.
  auto force = std::make_shared<bool>(false);
  auto create = anonymousSubcommand(app, "create", "Create an anonymous session",
                                    [force](App& a, config::Config& credentials, util::Output& out) {
                                      return createSession(a, credentials, out, *force);
                                    });
  create->flags().bindBool(force.get(), "force", 0, false, "Replace the locally saved anonymous session");
  group->addCommand(std::move(create));

  group->addCommand(anonymousSubcommand(app, "rotate", "Rotate anonymous token", rotateSession));
  group->addCommand(anonymousSubcommand(app, "bind", "Bind anonymous session to logged-in user", bindSession));
  group->addCommand(anonymousSubcommand(app, "clear", "Clear local anonymous session", clearSession));
  return group;
}

}  // namespace qh::cmd
