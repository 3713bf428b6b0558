/*
 * Gives commands their credentials, service client and application id, and creates the project's
 * app when it has none. The load functions gather client, identity and error in one
 * LoadedAPIClient, and the loadCommand variants also tell the user about it. Creating an app goes
 * through a pending record on disk: it is written before the request and removed once the new id
 * has been dealt with, so that a run stopped in between does not leave an app nobody knows of.
 * rememberAnonymousAppID and forgetAnonymousAppID keep the list of apps made without an account.
 */
#include "cmd/runtime.h"

#include "cmd/app.h"
#include "cmd/pending_app.h"
#include "config/errors.h"

namespace qh::cmd {
namespace {

// The same three forms; lead is "failed" or "Failed".
std::string actionFailureText(const char* lead, const std::string& action, int64_t code, const std::string& message) {
  // The message wins over the code. For "create application" with code 403, the message " denied "
  // gives "failed to create application: denied", a blank one gives "failed to create application:
  // code 403", and with code 0 only the lead and action remain.
  std::string trimmed = trim(message);
  if (!trimmed.empty()) return format("%s to %s: %s", lead, action, trimmed);
  if (code != 0) return format("%s to %s: code %d", lead, action, code);
  return format("%s to %s", lead, action);
}

// Factory, credentials and identity are filled in even when the client could not be made, so a
// caller must look at error before using client.
LoadedAPIClient fromIdentified(service::ClientFactory& clients, config::Config* credentials,
                               service::IdentifiedClient identified) {
  LoadedAPIClient loaded;
  loaded.clients = &clients;
  loaded.credentials = credentials;
  loaded.identity = identified.identity;
  if (identified.client.ok()) {
    loaded.client = std::move(identified.client).value();
  } else {
    loaded.error = identified.client.error();
  }
  return loaded;
}

// For failures before any client was asked for: clients stays unset, which is what the
// LoadedAPIClient form of rememberAnonymousAppID tests.
LoadedAPIClient failedLoad(const Error& error) {
  LoadedAPIClient loaded;
  loaded.error = error;
  return loaded;
}

// Returns what it was given unchanged, so it can wrap any load. Without out it says nothing, and
// the caller still finds the error in the result.
LoadedAPIClient announced(util::Output* out, LoadedAPIClient loaded) {
  if (loaded.error) {
    if (out) out->errorDetail("Failed to initialize API client", loaded.error);
  } else if (loaded.identity == service::IdentityKind::Anonymous && out) {
    out->info("Using anonymous publisher session");
  }
  return loaded;
}

}  // namespace

Result<config::Config*> loadRuntimeConfig(App& app, const std::string& apiBaseOverride) {
  service::ClientFactory& factory = app.apiClients();
  std::string override = trim(apiBaseOverride);
  // Set before the credentials are taken from the factory; a blank override leaves the factory's
  // address as it is.
  if (!override.empty()) factory.setAPIBase(override);
  return factory.credentials();
}

// The error is printed and also returned, so the caller needs only to stop.
Result<config::Config*> loadCommandRuntimeConfig(App& app, util::Output& out, const std::string& apiBaseOverride) {
  auto loaded = loadRuntimeConfig(app, apiBaseOverride);
  if (!loaded.ok()) out.errorDetail("Failed to load config", loaded.error());
  return loaded;
}

LoadedAPIClient loadAPIClient(App& app, const Context& ctx, const std::string& apiBaseOverride) {
  auto credentials = loadRuntimeConfig(app, apiBaseOverride);
  if (!credentials.ok()) return failedLoad(credentials.error());
  return fromIdentified(app.apiClients(), *credentials, app.apiClients().newAPIClient(ctx));
}

LoadedAPIClient loadAPIClientForApp(App& app, const Context& ctx, const std::string& apiBaseOverride,
                                    const std::string& appID) {
  auto credentials = loadRuntimeConfig(app, apiBaseOverride);
  if (!credentials.ok()) return failedLoad(credentials.error());
  return fromIdentified(app.apiClients(), *credentials, app.apiClients().newScopedAPIClient(ctx, appID));
}

LoadedAPIClient loadAPIClientForCurrentProjectApp(App& app, const Context& ctx, const std::string& apiBaseOverride) {
  auto appID = currentProjectAppID(app);
  // A project config that is absent, unreadable or without an app id is no error here: the general
  // client is used, so such commands also work outside a project.
  if (!appID.ok() || appID->empty()) return loadAPIClient(app, ctx, apiBaseOverride);
  return loadAPIClientForApp(app, ctx, apiBaseOverride, *appID);
}

LoadedAPIClient loadCommandAPIClient(App& app, util::Output* out, const std::string& apiBaseOverride) {
  return announced(out, loadAPIClient(app, app.context(), apiBaseOverride));
}

LoadedAPIClient loadCommandAPIClientForApp(App& app, util::Output* out, const std::string& apiBaseOverride,
                                           const std::string& appID) {
  return announced(out, loadAPIClientForApp(app, app.context(), apiBaseOverride, appID));
}

LoadedAPIClient loadCommandAPIClientForCurrentProjectApp(App& app, util::Output* out,
                                                         const std::string& apiBaseOverride) {
  return announced(out, loadAPIClientForCurrentProjectApp(app, app.context(), apiBaseOverride));
}

// A project without an id gives an empty string as success; the caller decides whether that
// matters.
Result<std::string> currentProjectAppID(App& app) {
  auto loaded = app.projectConfig().loadProjectConfigForCommand();
  if (!loaded.ok()) return loaded.error();
  return trim(loaded->AppID);
}

// An explicit id wins and the project config is then not even loaded. Unlike currentProjectAppID,
// this never succeeds with an empty id.
Result<std::string> resolveApplicationID(App& app, const std::string& explicitID) {
  std::string id = trim(explicitID);
  if (!id.empty()) return id;
  ProjectConfigInput& project = app.projectConfig();
  auto loaded = project.loadProjectConfigForCommand();
  if (!loaded.ok()) {
    // Only a config that was not found is reworded into advice; other load errors, which concern a
    // file that is there, are returned as they are.
    if (is(loaded.error(), config::ErrProjectConfigNotFound)) {
      return errorf("appid is required; pass one explicitly or set publish.cloud.appId in %s",
                    project.projectConfigReference());
    }
    return loaded.error();
  }
  id = trim(loaded->AppID);
  if (id.empty()) {
    return errorf("appid is required; current %s does not have publish.cloud.appId yet",
                  project.projectConfigReference());
  }
  return id;
}

Result<std::string> resolveCommandApplicationID(App& app, util::Output* out, const std::string& explicitID) {
  auto id = resolveApplicationID(app, explicitID);
  if (!id.ok() && out) out->errorDetail("Failed to resolve appid", id.error());
  return id;
}

Error apiActionError(const std::string& action, int64_t code, const std::string& message) {
  return newError(actionFailureText("failed", action, code, message));
}

std::string formatActionFailure(const std::string& action, int64_t code, const std::string& message) {
  return actionFailureText("Failed", action, code, message);
}

// Case and outer spaces do not matter and blank means private: "" gives 1 and " Public " gives 2.
// The error quotes the text as it was typed.
Result<int64_t> parseApplicationType(const std::string& text) {
  std::string word = toLower(trim(text));
  if (word.empty() || word == "private") return int64_t{1};
  if (word == "public") return int64_t{2};
  return errorf("invalid app type %q (supported: private/public)", text);
}

// The top-level name comes first and the package name is the fallback; the result is empty when
// both are blank.
std::string projectAppName(const config::ResolvedConfig& config) {
  return firstNonBlank({config.Name, config.Package.Name});
}

namespace {

// The service's answer to a creation: the app, or why there is none; refused
// when the service answered that it made none.
struct CreationAnswer {
  Result<service::Application> app;
  // Decides whether the pending record may go: true means that certainly no app exists, false
  // together with an error means that one might.
  bool refused = false;
};

// Sends one creation request and sorts the outcome. A blank name or a reply code other than 200 is
// a refusal; a request that got no usable reply is not, because the service may have acted on it.
CreationAnswer requestApplication(const Context& ctx, const service::Client& client, const std::string& name,
                                  const std::string& description, const std::string& icon, int64_t type) {
  service::ApplicationCreateRequest request;
  request.Name = trim(name);
  if (request.Name.empty()) return {newError("app name is required"), true};
  request.Type = type;
  // Blank optional fields are left unset in the request instead of being sent as empty text.
  if (std::string d = trim(description); !d.empty()) request.Description = d;
  if (std::string i = trim(icon); !i.empty()) request.Icon = i;
  auto reply = service::ApplicationService(client).createApplication(ctx, request);
  if (!reply.ok()) return {reply.error()};
  if (reply->Code != 200) {
    return {apiActionError("create application", reply->Code, service::replyMessage(*reply)), true};
  }
  // The service reported success but gave no id, so an app may exist and refused stays false.
  if (isBlank(reply->Data.Appid)) return {newError("failed to create application: server returned empty app id")};
  return {std::move(reply->Data)};
}

}  // namespace

// For callers that keep no pending record and so have no use for the refused mark.
Result<service::Application> createRemoteApplication(const Context& ctx, const service::Client& client,
                                                     const std::string& name, const std::string& description,
                                                     const std::string& icon, int64_t type) {
  return requestApplication(ctx, client, name, description, icon, type).app;
}

// A config read from standard input has no file to place a record beside, so such a project gets
// no path and its app is created without one.
std::optional<std::string> projectPendingAppPath(App& app) {
  auto source = app.projectConfig().currentConfigSource();
  if (!source.ok() || source->isStdin()) return std::nullopt;
  auto file = source->resolvedPath();
  if (!file.ok()) return std::nullopt;
  return pendingAppPath(*file);
}

std::optional<PendingAppPlace> projectPendingApp(App& app, const config::ResolvedConfig& project) {
  std::optional<std::string> p = projectPendingAppPath(app);
  if (!p) return std::nullopt;
  return PendingAppPlace{*p, trim(project.AppID)};
}

// Passes on the id the project config holds now; without a record path there is nothing to settle.
void settlePendingApp(App& app, const config::ResolvedConfig& project) {
  if (auto pending = projectPendingApp(app, project)) dropPendingAppOnceWritten(pending->path, pending->projectAppID);
}

// Creates the app, or takes over one that an earlier stopped run left behind. With a pending place
// it lists the apps of that name, compares them with the old record, writes a new record and only
// then sends the request. Without one it just creates. On success the record is left in place for
// the caller to remove once it has stored the id.
Result<ProjectApp> createProjectApplication(App& app, const Context& ctx, const service::Client& client,
                                            service::IdentityKind identity,
                                            const std::optional<PendingAppPlace>& pending, const std::string& name,
                                            const std::string& description, const std::string& icon, int64_t type,
                                            util::Output* out) {
  if (pending) {
    // Credentials that cannot be read are passed on as null and do not stop the creation.
    Result<config::Config*> credentials = app.apiClients().credentials();
    auto named = appsNamed(ctx, client, name);
    if (!named.ok()) return named.error();
    PendingApp now{
        trim(name), pendingAppIdentity(identity, credentials.ok() ? *credentials : nullptr), {}, pending->projectAppID};
    // The ids that exist before the request go into the record, so that an app appearing later
    // under the same name can be told from the older ones.
    for (const service::Application& known : *named) now.KnownAppIDs.push_back(trim(known.Appid));
    // The old record is read before writePendingApp below replaces it; in the other order the
    // trace of the stopped run would be lost.
    auto left = appLeftByKilledRun(readPendingApp(pending->path), now);
    if (!left.ok()) return left.error();
    for (service::Application& known : *named) {
      known.Appid = trim(known.Appid);
      // Both ids are trimmed, so stray spaces cannot hide a match. The true marks the app as taken
      // over, which changes the message shown later.
      if (*left && known.Appid == **left) return ProjectApp{std::move(known), true};
    }
    // Must be on disk before the request is sent, since a run killed after that has no other trace
    // of the app. If it cannot be written, no app is created.
    if (Error err = writePendingApp(pending->path, now)) return errorf("failed to record the app to create: %w", err);
  }
  CreationAnswer created = requestApplication(ctx, client, name, description, icon, type);
  if (!created.app.ok()) {
    // Without an answer the app may still have been made: the record stays
    // for the next run to find it.
    if (pending && created.refused) removePendingApp(pending->path);
    return created.app.error();
  }
  // Nothing else finds an anonymous publisher's app again, so it is recorded
  // before anything else is done.
  rememberAnonymousAppID(app.apiClients(), identity, created.app->Appid, out);
  app.reached("project app created");
  return ProjectApp{std::move(created.app).value(), false};
}

// Returns the project's app id, creating the app first if there is none, and stores the new id
// both in the project file and in config. An id that is already set is returned without calling
// the service.
Result<std::string> ensureProjectRemoteApplication(App& app, const Context& ctx, const service::Client& client,
                                                   service::IdentityKind identity, config::ResolvedConfig& config,
                                                   util::Output* out) {
  if (std::string id = trim(config.AppID); !id.empty()) return id;
  std::string name = projectAppName(config);
  if (name.empty())
    return newError("project config is missing app name; set top-level 'productName' or 'package.name'");
  ProjectConfigInput& project = app.projectConfig();
  std::optional<PendingAppPlace> pending = projectPendingApp(app, config);
  // Type 2 is what parseApplicationType calls public. The icon is left empty, so none is sent.
  auto created =
      createProjectApplication(app, ctx, client, identity, pending, name, config.Package.ShortDescription, "", 2, out);
  if (!created.ok()) return created.error();
  std::string id = created->app.Appid;

  auto saved = project.saveProjectAppIDForCommand(id);
  // A config that cannot be written, unlike one whose writing failed, does not stop the run: the
  // id is used for this run and a warning tells the user that it was not stored.
  bool notWritable = !saved.ok() && is(saved.error(), config::ErrProjectConfigNotWritable);
  if (!saved.ok() && !notWritable) {
    // Names the id because the app exists by now, so the user can enter it by hand. The pending
    // record is still there as well.
    return errorf("created app %s but failed to write publish.cloud.appId to %s: %w", id,
                  project.projectConfigReference(), saved.error());
  }
  app.reached("project app written");
  // Kept until the save is over, so that a run stopped before this point can be picked up by the
  // next one.
  if (pending) removePendingApp(pending->path);
  // Both copies are set in memory so that the rest of this run uses the new id, even if the file
  // could not take it.
  config.AppID = id;
  config.Publish.AppID = id;

  if (out) {
    const char* kind = identity == service::IdentityKind::User ? "account" : "anonymous";
    if (created->leftByStoppedRun) {
      out->success(format("Using %s app %s, which a stopped earlier run created", kind, trim(name)));
    } else {
      out->success(format("Created %s app %s", kind, created->app.Name));
    }
    out->field("App ID", id);
    if (notWritable) {
      out->warning(
          format("Could not persist publish.cloud.appId to %s: %v", project.projectConfigReference(), saved.error()));
    } else if (*saved) {
      out->info(format("Updated %s with the new publish.cloud.appId", project.projectConfigReference()));
    }
  }
  return id;
}

// Does nothing for a user account. A failure only warns, because the app has already been created
// and losing the tracking entry should not fail the command.
void rememberAnonymousAppID(service::ClientFactory& clients, service::IdentityKind identity, const std::string& appID,
                            util::Output* out) {
  if (identity != service::IdentityKind::Anonymous) return;
  if (Error err = clients.trackAnonymousAppID(appID); err && out) {
    out->warning(format("Failed to save anonymous app tracking for %s: %v", trim(appID), err));
  }
}

// Takes no identity, so the entry is dropped whoever is logged in; as with remembering, a failure
// is a warning and not an error.
void forgetAnonymousAppID(service::ClientFactory& clients, const std::string& appID, util::Output* out) {
  if (Error err = clients.untrackAnonymousAppID(appID); err && out) {
    out->warning(format("Failed to remove anonymous app tracking for %s: %v", trim(appID), err));
  }
}

}  // namespace qh::cmd
