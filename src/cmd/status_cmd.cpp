/*
 * Prints which identity the tool acts as, then what the project file holds. The run first loads
 * the credentials, with a one-run API base override, and that record decides the path: a login is
 * looked up at the service, an anonymous session is checked there with the local record as
 * fallback, and with neither no session is created here. Lookup failures are printed rather than
 * returned, so the project part still follows them.
 */
#include "cmd/status_cmd.h"

#include <memory>
#include <string>

#include "base/format.h"
#include "base/json_record.h"
#include "base/strings.h"
#include "cmd/anonymous_cmd.h"
#include "cmd/app.h"
#include "cmd/runtime.h"
#include "config/errors.h"
#include "service/endpoints.h"

namespace qh::cmd {
namespace {

// The email member as plain text: a JSON string as its text, another value
// as its JSON text, "" when absent or null.
std::string emailText(const service::RawJSON& email) {
  if (email.empty()) return "";
  std::string text;
  Error notText = json::readDocument(email.text, "email", true, [&text](const nlohmann::json& value) {
    return json::readValue(value, text, "email", json::Member::plain);
  });
  // A value that does not read as a string falls back to its raw JSON, so the number 42 shows as
  // 42.
  return trim(notText ? email.text : text);
}

// Returns nothing because a failed lookup must not stop the status. The identity heading waits for
// a reply with code 200, so a failure prints only its error.
void printUser(App& app, util::Output& out) {
  auto client = app.apiClients().newAuthenticatedClient();
  if (!client.ok()) {
    out.errorDetail("Failed to get user info", client.error());
    return;
  }
  auto reply = service::UserService(*client).getMe(app.context());
  if (!reply.ok()) {
    out.errorDetail("Failed to get user info", reply.error());
    return;
  }
  // A reply can arrive intact and still carry a refusal in its envelope, so the code is tested
  // apart from the transport error above.
  if (reply->Code != 200) {
    out.error(format("Failed to get user info: %s", reply->Msg));
    return;
  }
  const service::UserResponse& user = reply->Data;
  out.info("Identity: User");
  out.field("Username", user.Username);
  if (!user.Nickname.empty()) out.field("Nickname", user.Nickname);
  if (std::string email = emailText(user.Email); !email.empty() && email != "<nil>") out.field("Email", email);
  out.field("User ID", user.Id);
}

// Each failure gives a warning and then the locally stored session, so the identity heading
// appears exactly once on every path.
void printAnonymous(App& app, config::Config& credentials, util::Output& out) {
  Context ctx = app.context();
  auto showLocal = [&] {
    out.info("Identity: Anonymous");
    printLocalAnonymousSession(&out, credentials);
  };
  auto client = app.apiClients().newAnonymousClient(ctx);
  if (!client.ok()) {
    out.warning(format("Failed to verify anonymous session: %v", client.error()));
    return showLocal();
  }
  auto reply = service::AnonymousService(*client).getCurrentAnonymousSession(ctx);
  if (!reply.ok()) {
    out.warning(format("Failed to get anonymous session info: %v", reply.error()));
    return showLocal();
  }
  if (reply->Code != 200) {
    out.warning(
        format("Failed to get anonymous session info: %s", isBlank(reply->Msg) ? "empty response" : reply->Msg));
    return showLocal();
  }
  const service::SessionCurrentResponse& remote = reply->Data;
  out.info("Identity: Anonymous");
  out.field("Publisher ID", remote.PublisherId);
  out.field("Guest User ID", remote.GuestUserId);
  out.field("App Count", format("%d", remote.AppCount));
  // Counted from the local record, unlike App Count above, which the service reports; the two can
  // differ.
  out.field("Tracked App IDs", format("%d", credentials.anonymousAppIDs().size()));
  out.field("Status", remote.Status);
  out.field("Expires At", remote.ExpiresAt.rfc3339());
}

// Only an interrupt while the project file is read fails the command.
Error printProject(App& app, util::Output& out) {
  ProjectConfigInput& project = app.projectConfig();
  auto loaded = project.loadProjectConfigForCommand();
  if (!loaded.ok()) {
    if (is(loaded.error(), ErrCanceled)) return loaded.error();
    if (is(loaded.error(), config::ErrProjectConfigNotFound)) {
      out.info(format("Project config: %s not found", project.projectConfigReference()));
    } else {
      out.errorDetail("Failed to load project config", loaded.error());
    }
    // A missing or unreadable project file has been reported by now and counts as success.
    return {};
  }
  const config::ResolvedConfig& config = *loaded;
  // Tests for empty, not blank: a value of only spaces is still printed.
  auto optional = [&out](const char* label, const std::string& value) {
    if (!value.empty()) out.field(label, value);
  };
  out.info("Project config:");
  out.field("  Distribution App ID", isBlank(config.AppID) ? std::string("(unset)") : config.AppID);
  optional("  Name", config.Name);
  optional("  Description", config.Package.ShortDescription);
  out.field("  Executable", config.Package.ExecutablePath);
  optional("  Package name", config.Package.Name);
  optional("  Publisher", config.Package.Publisher);
  return {};
}

// Fails only when the credentials cannot be loaded or printProject returns an interrupt.
Error runStatus(App& app, const std::string& apiBase) {
  util::Output& out = app.output();
  auto loaded = loadCommandRuntimeConfig(app, out, apiBase);
  if (!loaded.ok()) return loaded.error();
  config::Config& credentials = **loaded;
  // The login is tested first, so it wins when the record also holds an anonymous session.
  if (credentials.isLoggedIn()) {
    printUser(app, out);
  } else if (credentials.hasAnonymousSession()) {
    printAnonymous(app, credentials, out);
  } else {
    out.info("Identity: Anonymous (not initialized)");
    out.info("A session will be created automatically on the first remote command while logged out");
  }
  // With both present, the chain above showed only the user, so the leftover session is reported
  // here from the local record, without a service call.
  if (credentials.isLoggedIn() && credentials.hasAnonymousSession()) {
    out.info("");
    out.warning("There is a pending anonymous session that still needs binding");
    printLocalAnonymousSession(&out, credentials);
    out.info("Run 'quillhaven anonymous bind' to retry migration");
  }
  out.info("");
  return printProject(app, out);
}

}  // namespace

std::unique_ptr<cli::Command> newStatusCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>("status", "Show current identity status",
                                            "Show current user or anonymous identity status and project config.");
  // Shared because the flag keeps a raw pointer to the string: the copy captured by run keeps it
  // alive after this function returns.
  auto apiBase = std::make_shared<std::string>();
  cmd->flags().bindString(apiBase.get(), "api-base", 0, "", "API base URL");
  cmd->run = [&app, apiBase](cli::Command&, const cli::Args&) { return runStatus(app, *apiBase); };
  return cmd;
}

}  // namespace qh::cmd
