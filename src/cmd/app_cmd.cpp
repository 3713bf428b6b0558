/*
 * Implements the app command group against the hosted service and the project file. Commands on an
 * existing app settle its ID first, from the argument or the project, then load a client for that
 * ID and send one request. Creation also ties the new app to the project: a record beside the
 * project file covers the time between creating the app and writing its ID, and goes only once the
 * ID is saved. App IDs seen in replies are passed on to be remembered for an anonymous identity,
 * and a deleted one is forgotten.
 */
#include "cmd/app_cmd.h"

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/pending_app.h"
#include "cmd/remote_cmd.h"
#include "cmd/runtime.h"
#include "config/errors.h"
#include "service/endpoints.h"

namespace qh::cmd {
namespace {

// Only 2 reads as public; any other number, even an unknown one, is shown as private.
std::string applicationTypeWord(int64_t type) { return type == 2 ? "public" : "private"; }

void printApplicationSummary(util::Output& out, const service::Application& a) {
  out.field("App ID", a.Appid);
  out.field("Name", a.Name);
  out.field("Type", applicationTypeWord(a.Type));
  if (!isBlank(a.Description)) out.field("Description", a.Description);
}

void printApplicationDetail(util::Output& out, const service::ApplicationDetailResponse& a) {
  printApplicationSummary(out, a);
  // Leaves out a line whose value is blank, so the output shows only details the app has.
  auto optional = [&out](const char* label, const std::string& value) {
    if (!isBlank(value)) out.field(label, value);
  };
  optional("Icon", a.Icon);
  optional("Owner ID", a.OwnerId);
  // An absent ID becomes "" and is then dropped by the blank check like the others.
  optional("Anonymous Publisher ID", trim(a.AnonymousPublisherId.value_or("")));
  optional("Distribution Mode", a.DistributionMode);
  optional("Default Channel ID", a.DefaultChannelId);
  out.field("Created At", a.CreatedAt.dateTime());
  out.field("Updated At", a.UpdatedAt.dateTime());
}

Error runAppList(App& app, const ServiceCall& call, const PageFlags& flags) {
  util::Output& out = app.output();
  LoadedAPIClient loaded = loadCommandAPIClient(app, &out, call.apiBase);
  if (loaded.error) return loaded.error;
  service::ListOptions options{flags.page, flags.size};
  auto reply = requireOK(&out, "list apps",
                         service::ApplicationService(*loaded.client).listApplications(app.context(), options));
  if (!reply.ok()) return reply.error();
  const auto& items = reply->Data.Items;
  // Runs before the empty check and the table, and covers only the page that was fetched, not all
  // the apps of the identity.
  for (const auto& item : items) rememberAnonymousAppID(loaded, item.Appid, &out);
  if (items.empty()) {
    out.info("No apps found");
    return Error();
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& item : items) {
    rows.push_back({item.Name, item.Appid, applicationTypeWord(item.Type), item.UpdatedAt.dateTime()});
  }
  out.table({"Name", "App ID", "Type", "Updated at"}, rows);
  return Error();
}

Error runAppGet(App& app, const ServiceCall& call) {
  util::Output& out = app.output();
  // The ID has to be known before the client is loaded, since the client is chosen for that app.
  auto appID = resolveCommandApplicationID(app, &out, call.argument);
  if (!appID.ok()) return appID.error();
  LoadedAPIClient loaded = loadCommandAPIClientForApp(app, &out, call.apiBase, *appID);
  if (loaded.error) return loaded.error;
  auto reply =
      requireOK(&out, "get app", service::ApplicationService(*loaded.client).getApplication(app.context(), *appID));
  if (!reply.ok()) return reply.error();
  rememberAnonymousAppID(loaded, reply->Data.Appid, &out);
  printApplicationDetail(out, reply->Data);
  return Error();
}

// The project, or none when there is no project file.
Result<std::optional<config::ResolvedConfig>> loadOptionalProject(App& app) {
  // There are three outcomes: a config, an empty optional when no project file was found, and an
  // error for any other failure. Callers test ok() first, then the optional, so a broken project
  // file is not mistaken for a missing one.
  auto loaded = app.projectConfig().loadProjectConfigForCommand();
  if (loaded.ok()) return std::optional<config::ResolvedConfig>(std::move(loaded).value());
  if (is(loaded.error(), config::ErrProjectConfigNotFound)) return std::optional<config::ResolvedConfig>();
  return loaded.error();
}

// The flags of app create.
struct AppCreateFlags {
  std::string name, description, icon, type;
  bool use = false;
};

// Creates an app, or takes over one left by a stopped run, and then writes its ID to the project
// where that is wanted. Failures up to the creation are returned as errors; once the app exists, a
// failed project write is only a warning.
Error runAppCreate(App& app, const ServiceCall& call, const AppCreateFlags& flags) {
  util::Output& out = app.output();
  LoadedAPIClient loaded = loadCommandAPIClient(app, &out, call.apiBase);
  if (loaded.error) return loaded.error;
  auto project = loadOptionalProject(app);
  if (!project.ok()) {
    out.errorDetail("Failed to load project config", project.error());
    return project.error();
  }
  std::string name = trim(flags.name);
  std::string description = trim(flags.description);
  if (*project) {
    // Comes before the project's AppID is examined below, so anything left pending by an earlier
    // run is dealt with first.
    settlePendingApp(app, **project);
    // Project values fill only what the flags left blank; a name given as "  " is trimmed to ""
    // and so also falls back to the project.
    if (name.empty()) name = projectAppName(**project);
    if (description.empty()) description = trim((*project)->Package.ShortDescription);
  }
  auto type = parseApplicationType(flags.type);
  if (!type.ok()) {
    out.error(type.error().message());
    return type.error();
  }
  bool projectWithoutApp = *project && isBlank((*project)->AppID);
  // The ID is written when --use asks for it or when the project has no app yet. A project that
  // already names an app keeps it without --use, and the new app is then only created and printed.
  bool writesProject = flags.use || projectWithoutApp;
  // Only an app that goes into the project file can be found again by a
  // rerun after a stop, through the record beside that file.
  std::optional<PendingAppPlace> pending = writesProject && *project ? projectPendingApp(app, **project) : std::nullopt;
  auto created = createProjectApplication(app, app.context(), *loaded.client, loaded.identity, pending, name,
                                          description, flags.icon, *type, &out);
  if (!created.ok()) {
    out.errorDetail("Failed to create app", created.error());
    return created.error();
  }
  const service::Application& made = created->app;
  // Set when createProjectApplication found the app of an earlier stopped run, in which case
  // nothing new was made and the message must say so.
  if (created->leftByStoppedRun) {
    out.success(format("Using app %s, which a stopped earlier run created", made.Name));
  } else {
    out.success(format("Created app %s", made.Name));
  }
  printApplicationSummary(out, made);

  if (!writesProject) return Error();
  ProjectConfigInput& projectInput = app.projectConfig();
  auto saved = projectInput.saveProjectAppIDForCommand(made.Appid);
  if (!saved.ok()) {
    // The record stays, so the next run here takes this app instead of
    // making another.
    std::string next = pending ? format("; the next run here takes app %s again", made.Appid) : "";
    out.warning(format("Created app but failed to update %s publish.cloud.appId: %v%s",
                       projectInput.projectConfigReference(), saved.error(), next));
    // Ends in success because the app does exist and its ID was printed; only the project file is
    // behind.
    return Error();
  }
  app.reached("project app written");
  // Must follow the project write. Were the record removed first, a stop between the two steps
  // would leave an app that neither the file nor the record names.
  if (pending) removePendingApp(pending->path);
  // False means that the file already held this ID, so there is no update to report.
  if (*saved) {
    out.success(format("Updated %s publish.cloud.appId with %s", projectInput.projectConfigReference(), made.Appid));
  }
  return Error();
}

// The flags of app update, each set only when given.
struct AppUpdateFlags {
  std::optional<std::string> name, description, icon, type;
};

// The update request from the flags given on the command line.
Result<service::ApplicationUpdateRequest> appUpdateRequest(util::Output& out, const AppUpdateFlags& flags) {
  service::ApplicationUpdateRequest request;
  // The name is trimmed and may not be blank, unlike the description and icon, which are passed on
  // as typed so that an empty string can clear them.
  if (flags.name) {
    std::string name = trim(*flags.name);
    if (name.empty()) return newError("app name cannot be empty");
    request.Name = name;
  }
  if (flags.description) request.Description = *flags.description;
  if (flags.icon) request.Icon = *flags.icon;
  if (flags.type) {
    auto type = parseApplicationType(*flags.type);
    if (!type.ok()) {
      out.error(type.error().message());
      return type.error();
    }
    request.Type = *type;
  }
  // Tests whether fields are set, not whether they hold text: --description "" sets Description to
  // "" and counts as an update, while no flags at all ends in this error.
  if (!request.Name && !request.Description && !request.Icon && !request.Type) {
    return newError("no fields to update; set at least one of --name, --description, --icon, or --type");
  }
  return request;
}

Error runAppUpdate(App& app, const ServiceCall& call, const AppUpdateFlags& flags) {
  util::Output& out = app.output();
  auto appID = resolveCommandApplicationID(app, &out, call.argument);
  if (!appID.ok()) return appID.error();
  LoadedAPIClient loaded = loadCommandAPIClientForApp(app, &out, call.apiBase, *appID);
  if (loaded.error) return loaded.error;
  // Checked before anything is sent, so a bad name or type, or a call without flags, does not
  // reach updateApplication.
  auto request = appUpdateRequest(out, flags);
  if (!request.ok()) return request.error();
  auto reply =
      requireOK(&out, "update app",
                service::ApplicationService(*loaded.client).updateApplication(app.context(), *appID, *request));
  if (!reply.ok()) return reply.error();
  rememberAnonymousAppID(loaded, reply->Data.Appid, &out);
  out.success(format("Updated app %s", reply->Data.Name));
  printApplicationSummary(out, reply->Data);
  return Error();
}

Error runAppDelete(App& app, const ServiceCall& call, const ConfirmFlags& flags) {
  util::Output& out = app.output();
  auto appID = resolveCommandApplicationID(app, &out, call.argument);
  if (!appID.ok()) return appID.error();
  // Placed after the ID is resolved so that the refusal can name the app, which matters when the
  // ID came from the project, and before the client is loaded so that no delete request can go
  // out.
  if (!flags.yes) return errorf("refusing to delete app %s without --yes", *appID);
  LoadedAPIClient loaded = loadCommandAPIClientForApp(app, &out, call.apiBase, *appID);
  if (loaded.error) return loaded.error;
  auto reply = requireOK(&out, "delete app",
                         service::ApplicationService(*loaded.client).deleteApplication(app.context(), *appID));
  if (!reply.ok()) return reply.error();
  // Runs only after the service confirmed the deletion; after a failed request the app stays on
  // the local list.
  forgetAnonymousAppID(app.apiClients(), *appID, &out);
  out.success(format("Deleted app %s", *appID));
  // The app is already gone, so failing to read the project's ID is not an error here and merely
  // skips the warning. The project file is left as it is, even when it names the deleted app.
  auto projectAppID = currentProjectAppID(app);
  if (projectAppID.ok() && *projectAppID == *appID) {
    out.warning(format("%s still points to the deleted appid", app.projectConfig().projectConfigReference()));
  }
  return Error();
}

// Only edits the project: no API client is loaded here, so the ID is checked for being non-blank
// but not looked up at the service.
Error runAppUse(App& app, const std::string& argument) {
  util::Output& out = app.output();
  std::string appID = trim(argument);
  if (appID.empty()) return newError("appid is required");
  ProjectConfigInput& project = app.projectConfig();
  auto saved = project.saveProjectAppIDForCommand(appID);
  if (!saved.ok()) {
    // A cancelled save is returned without a printed message, while other failures are explained
    // first.
    if (!is(saved.error(), ErrCanceled)) out.errorDetail("Failed to update project config", saved.error());
    return saved.error();
  }
  // The project names its app now: what a stopped creation left is no
  // longer the app a later creation has to find.
  if (std::optional<std::string> pending = projectPendingAppPath(app)) removePendingApp(*pending);
  // False means the project already had this ID; that is still a success, and the pending record
  // has been cleared either way.
  if (*saved) {
    out.success(format("Updated %s", project.projectConfigReference()));
  } else {
    out.info("Project config already uses this appid");
  }
  out.field("App ID", appID);
  return Error();
}

}  // namespace

std::unique_ptr<cli::Command> newAppCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>("app", "App management",
                                            "Manage apps for the current identity (user or anonymous publisher).");
  auto atMostOne = cli::maximumNArgs(1);
  // Flag structs are shared because the bindings write through raw pointers into them after this
  // function has returned. The handler made by withFlags is given the shared pointer and reads the
  // parsed values when it runs.
  auto listFlags = std::make_shared<PageFlags>();
  auto& list = cmd->addCommand(newServiceSubcommand(app, "list", "List apps",
                                                    "List apps owned by the current user or anonymous publisher.", {},
                                                    {}, withFlags(listFlags, runAppList)));
  bindPageFlags(list, *listFlags, 20);

  cmd->addCommand(newServiceSubcommand(
      app, "get [appid]", "Show app details",
      "Show details of an app. Defaults to the current project's publish.cloud.appId when omitted.", {"info", "show"},
      atMostOne, runAppGet));

  auto createFlags = std::make_shared<AppCreateFlags>();
  auto& create = cmd->addCommand(newServiceSubcommand(app, "create", "Create an app",
                                                      "Create a new app under the current user or anonymous publisher.",
                                                      {}, {}, withFlags(createFlags, runAppCreate)));
  create.flags().bindString(&createFlags->name, "name", 0, "", "App name (defaults to project config productName)");
  create.flags().bindString(&createFlags->description, "description", 0, "",
                            "App description (defaults to project config description)");
  create.flags().bindString(&createFlags->icon, "icon", 0, "", "Remote icon URL");
  // Creation has a default, so parseApplicationType gets "public" when the flag is omitted. The
  // update flag below has none, and leaving it out keeps the app's type.
  create.flags().bindString(&createFlags->type, "type", 0, "public", "App type (private/public)");
  create.flags().bindBool(&createFlags->use, "use", 0, false,
                          "Write the created appid to the current project config publish.cloud.appId");

  auto updateFlags = std::make_shared<AppUpdateFlags>();
  auto& update = cmd->addCommand(newServiceSubcommand(app, "update [appid]", "Update an app",
                                                      "Update an app owned by the current user or anonymous publisher.",
                                                      {}, atMostOne, withFlags(updateFlags, runAppUpdate)));
  // bindGivenString fills the optional only when the flag appears on the command line, which lets
  // an omitted flag differ from one given as "".
  update.flags().bindGivenString(&updateFlags->name, "name", 0, "New app name");
  update.flags().bindGivenString(&updateFlags->description, "description", 0,
                                 "New app description (use empty string to clear)");
  update.flags().bindGivenString(&updateFlags->icon, "icon", 0, "New remote icon URL (use empty string to clear)");
  update.flags().bindGivenString(&updateFlags->type, "type", 0, "New app type (private/public)");

  auto removeFlags = std::make_shared<ConfirmFlags>();
  auto& remove = cmd->addCommand(newServiceSubcommand(
      app, "delete [appid]", "Delete an app", "Delete an app owned by the current user or anonymous publisher.",
      {"remove", "rm"}, atMostOne, withFlags(removeFlags, runAppDelete)));
  bindConfirmFlag(remove, *removeFlags, "Confirm deleting the app");

  auto use = newSubcommand("use <appid>", "Use an app in this project",
                           "Write the selected appid into the current project's config file.", {}, cli::exactArgs(1));
  // exactArgs(1) guarantees the argument that args.front() reads. App is captured by reference and
  // has to outlive the command.
  use->run = [&app](cli::Command&, const cli::Args& args) { return runAppUse(app, args.front()); };
  cmd->addCommand(std::move(use));
  return cmd;
}

}  // namespace qh::cmd
