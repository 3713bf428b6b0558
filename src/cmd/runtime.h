#pragma once
// What every command that talks to the hosted service shares: loading the
// credentials with a one-run address override, obtaining a client (plain,
// for one app, or for the project's app) and announcing it, resolving an
// app id, judging a reply and wording its failure, creating the project's
// app, and remembering the apps an anonymous publisher touches.
//
// Operations that take a printer print nothing when it is null.

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/format.h"
#include "base/strings.h"
#include "config/credentials.h"
#include "config/project_resolved.h"
#include "service/client.h"
#include "service/client_factory.h"
#include "service/endpoints.h"
#include "service/records.h"
#include "util/output.h"

namespace qh::cmd {

class App;

// What a client loader hands back. On failure the client is absent and
// error is set, but the credentials and identity obtained so far are kept.
struct LoadedAPIClient {
  service::ClientFactory* clients = nullptr;  // the run's factory, which changes the record
  config::Config* credentials = nullptr;      // the run's record (owned by the factory)
  std::optional<service::Client> client;
  service::IdentityKind identity = service::IdentityKind::Anonymous;
  Error error;
};

// The credentials of this run; a non-blank override replaces the API base.
Result<config::Config*> loadRuntimeConfig(App& app, const std::string& apiBaseOverride);
// The same, printing "Failed to load config: <error>" on failure.
Result<config::Config*> loadCommandRuntimeConfig(App& app, util::Output& out, const std::string& apiBaseOverride);

LoadedAPIClient loadAPIClient(App& app, const Context& ctx, const std::string& apiBaseOverride);
LoadedAPIClient loadAPIClientForApp(App& app, const Context& ctx, const std::string& apiBaseOverride,
                                    const std::string& appID);
// Scoped to the project's app when the project names one, else plain.
LoadedAPIClient loadAPIClientForCurrentProjectApp(App& app, const Context& ctx, const std::string& apiBaseOverride);

// The loaders under the run's context, announced: a failure prints
// "Failed to initialize API client: <error>" on the err writer, an anonymous
// client "Using anonymous publisher session" on the out writer.
LoadedAPIClient loadCommandAPIClient(App& app, util::Output* out, const std::string& apiBaseOverride);
LoadedAPIClient loadCommandAPIClientForApp(App& app, util::Output* out, const std::string& apiBaseOverride,
                                           const std::string& appID);
LoadedAPIClient loadCommandAPIClientForCurrentProjectApp(App& app, util::Output* out,
                                                         const std::string& apiBaseOverride);

// The project's service app id (publish.cloud.appId, else publish.appId),
// trimmed and possibly blank.
Result<std::string> currentProjectAppID(App& app);
// The explicit id when given, else the project's; errors say how to give one.
Result<std::string> resolveApplicationID(App& app, const std::string& explicitID);
// The same, printing "Failed to resolve appid: <error>" on failure.
Result<std::string> resolveCommandApplicationID(App& app, util::Output* out, const std::string& explicitID);

// "failed to <action>: <message>", "failed to <action>: code <code>" or
// "failed to <action>", and the same beginning "Failed to" for printing.
Error apiActionError(const std::string& action, int64_t code, const std::string& message);
std::string formatActionFailure(const std::string& action, int64_t code, const std::string& message);

// The reply when its envelope code is 200; otherwise the failure as an
// apiActionError, printed as formatActionFailure. A transport error is
// printed as "Failed to <action>: <error>" and returned unchanged.
template <class T>
Result<service::GeneralResponse<T>> requireOK(util::Output* out, const std::string& action, service::Reply<T> reply) {
  if (!reply.ok()) {
    if (out) out->errorDetail("Failed to " + action, reply.error());
    return reply.error();
  }
  if (reply->Code == 200) return std::move(reply).value();
  std::string message = service::replyMessage(*reply);
  if (out) out->error(formatActionFailure(action, reply->Code, message));
  return apiActionError(action, reply->Code, message);
}

// 1 for blank or "private", 2 for "public" (trimmed, any case).
Result<int64_t> parseApplicationType(const std::string& text);

// The product name, else package.name, trimmed.
std::string projectAppName(const config::ResolvedConfig& config);

Result<service::Application> createRemoteApplication(const Context& ctx, const service::Client& client,
                                                     const std::string& name, const std::string& description,
                                                     const std::string& icon, int64_t type);

// An app created for the project, and whether an earlier run that was
// stopped before it recorded the app had created it.
struct ProjectApp {
  service::Application app;
  bool leftByStoppedRun = false;
};

// Where the pending-app record of the project goes; nothing for a project
// that does not come from a file.
std::optional<std::string> projectPendingAppPath(App& app);

// The project's pending-app record: where it goes, and the app id the
// project file names now.
struct PendingAppPlace {
  std::string path;
  std::string projectAppID;
};
std::optional<PendingAppPlace> projectPendingApp(App& app, const config::ResolvedConfig& project);

// Drops the project's pending-app record once the project file names the
// app its run created (dropPendingAppOnceWritten): a run stopped after that
// write left it.
void settlePendingApp(App& app, const config::ResolvedConfig& project);

// Creates an app that is to be written into the project file, recording the
// creation at pending first (see pending_app.h), or takes the app that a
// stopped earlier run created for it and never wrote. The caller removes
// the record once the project file names the app; a creation the service
// refuses removes it here. A new app of an anonymous publisher is recorded
// in its session at once, warnings going to out.
Result<ProjectApp> createProjectApplication(App& app, const Context& ctx, const service::Client& client,
                                            service::IdentityKind identity,
                                            const std::optional<PendingAppPlace>& pending, const std::string& name,
                                            const std::string& description, const std::string& icon, int64_t type,
                                            util::Output* out);

// The project's app id; when it has none, a public app named after the
// project is created, written into the project file where possible and
// taken by config for the rest of the run.
Result<std::string> ensureProjectRemoteApplication(App& app, const Context& ctx, const service::Client& client,
                                                   service::IdentityKind identity, config::ResolvedConfig& config,
                                                   util::Output* out);

// Records an app of an anonymous publisher in the factory's record (nothing
// for a user); a failed save is a warning only.
void rememberAnonymousAppID(service::ClientFactory& clients, service::IdentityKind identity, const std::string& appID,
                            util::Output* out);
// Forgets an app for any identity; a failed save is a warning only.
void forgetAnonymousAppID(service::ClientFactory& clients, const std::string& appID, util::Output* out);

}  // namespace qh::cmd
