/*
 * Builds the `version` command and the handlers behind its subcommands. A handler first gets an
 * API client, either for the project's app, which must then exist, or for a bare version id, where
 * a project is optional. It then makes one service call through requireOK, records the app id for
 * the anonymous session, and prints the reply. Each step returns its error at once, so an app id
 * is recorded and a result printed only after the call has succeeded. Flag values reach the
 * handlers through structs shared with the command-line parser.
 */
#include "cmd/version_cmd.h"

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "cmd/app.h"
#include "cmd/publish/platform.h"
#include "cmd/remote_cmd.h"
#include "cmd/runtime.h"
#include "service/endpoints.h"

namespace qh::cmd {
namespace {

constexpr size_t kDescriptionCell = 40;
// The three bytes taken off hold the "...", so a shortened cell is never longer than 40 bytes.
constexpr size_t kDescriptionKept = kDescriptionCell - 3;

// A list cell: text over 40 bytes becomes at most its first 37 bytes, never
// ending inside a UTF-8 character, followed by "...".
std::string truncateDescription(const std::string& text) {
  // Exactly 40 bytes still fit and are returned whole. Past this line text has more than 40 bytes,
  // so the loop below, which stops before byte 37, always has input left to decode.
  if (text.size() <= kDescriptionCell) return text;
  size_t cut = 0;
  while (cut < kDescriptionKept) {
    size_t length = 0;
    utf8::decodeRune(std::string_view(text).substr(cut), &length);
    // A character that would cross the limit is dropped whole. With 36 ASCII bytes followed by a
    // 3-byte character, cut is 36 and 36 + 3 = 39 exceeds 37, so the result is those 36 bytes and
    // the dots, 39 in all.
    if (cut + length > kDescriptionKept) break;
    cut += length;
  }
  return text.substr(0, cut) + "...";
}

// The short form, printed after create and update and as the head of the detail view. The
// description line is left out when there is no text, rather than shown blank.
void printVersionSummary(util::Output& out, const service::VersionBaseResponse& v) {
  out.field("Version ID", v.Id);
  out.field("Version", v.Name);
  if (!v.Description.empty()) out.field("Description", v.Description);
}

void printVersionDetail(util::Output& out, const service::VersionBaseResponse& v) {
  printVersionSummary(out, v);
  out.field("App ID", v.Appid);
  out.field("Semver", format("%d.%d.%d", v.SemverMajor, v.SemverMinor, v.SemverPatch));
  out.field("Created At", v.CreatedAt.dateTime());
  out.field("Updated At", v.UpdatedAt.dateTime());
}

std::string targetPlatform(const service::VersionTargetResponse& t) { return format("%s/%s", t.Os, t.Arch); }

// Puts one counter on a single line, such as "used=3 remaining=7 limit=10". The numbers are
// printed as the service sent them; remaining is not worked out here.
std::string quotaCounter(const service::QuotaCounterResponse& c) {
  return format("used=%d remaining=%d limit=%d", c.Used, c.Remaining, c.Limit);
}

// The project's app id (required) and a client for that app.
struct ProjectAppClient {
  // Kept beside the client because callers need the id twice more: as an argument of the service
  // call and to record the app afterwards.
  std::string appID;
  LoadedAPIClient loaded;
};

// The id is resolved first because the client is loaded for that very app. A failure in either
// step comes back as the Result's error, so callers have one check to make before using both
// parts.
Result<ProjectAppClient> projectAppClient(App& app, const ServiceCall& call) {
  auto appID = resolveCommandApplicationID(app, &app.output(), "");
  if (!appID.ok()) return appID.error();
  LoadedAPIClient loaded = loadCommandAPIClientForApp(app, &app.output(), call.apiBase, *appID);
  // The loader reports failure in a field of its return value, not through a Result; it is turned
  // into one here so that a client that failed to load never reaches a handler.
  if (loaded.error) return loaded.error;
  return ProjectAppClient{*appID, std::move(loaded)};
}

// A client for the project's app when the project names one, else the
// current identity's; no project file needed.
Result<LoadedAPIClient> anyProjectClient(App& app, const ServiceCall& call) {
  LoadedAPIClient loaded = loadCommandAPIClientForCurrentProjectApp(app, &app.output(), call.apiBase);
  if (loaded.error) return loaded.error;
  return loaded;
}

// Records the project's app, when there is one, after a call by version id.
void rememberProjectApp(App& app, const LoadedAPIClient& loaded) {
  // Having no project app is no failure at this point: the service call has already succeeded, so
  // the lookup error is dropped and the command goes on to print its result. Delete, quota and
  // targets use this; get and update take the app id from the version in the reply instead.
  auto appID = currentProjectAppID(app);
  if (appID.ok()) rememberAnonymousAppID(loaded, *appID, &app.output());
}

// Dereferences the client, so call it only with a loaded value that one of the two helpers above
// returned without error.
service::VersionService versions(const LoadedAPIClient& loaded) { return service::VersionService(*loaded.client); }

// Prints one page of the app's versions as a table; the page and size flags go to the service
// unchanged, and no further pages are fetched.
Error runVersionList(App& app, const ServiceCall& call, const PageFlags& flags) {
  util::Output& out = app.output();
  auto target = projectAppClient(app, call);
  if (!target.ok()) return target.error();
  service::ListOptions options{flags.page, flags.size};
  auto reply =
      requireOK(&out, "list versions", versions(target->loaded).listVersions(app.context(), target->appID, options));
  if (!reply.ok()) return reply.error();
  // Done before the check for an empty page, so an app without versions is recorded too.
  rememberAnonymousAppID(target->loaded, target->appID, &out);
  const auto& items = reply->Data.Items;
  if (items.empty()) {
    out.info("No versions found");
    return Error();
  }
  std::vector<std::vector<std::string>> rows;
  // The cells must stay in the order of the header passed to out.table below. Only the description
  // is shortened; the id is shown in full, as the other subcommands take it as their argument.
  for (const auto& v : items)
    rows.push_back({v.Name, v.Id, truncateDescription(v.Description), v.UpdatedAt.dateTime()});
  out.table({"Version", "Version ID", "Description", "Updated at"}, rows);
  return Error();
}

// Looks the version up by its id alone, so it also works outside a project.
Error runVersionGet(App& app, const ServiceCall& call) {
  util::Output& out = app.output();
  const std::string& versionID = call.argument;
  auto loaded = anyProjectClient(app, call);
  if (!loaded.ok()) return loaded.error();
  auto reply = requireOK(&out, "get version", versions(*loaded).getVersion(app.context(), versionID));
  if (!reply.ok()) return reply.error();
  // The app recorded is the one the reply says the version belongs to, which need not be the
  // current project's app.
  rememberAnonymousAppID(*loaded, reply->Data.Appid, &out);
  printVersionDetail(out, reply->Data);
  return Error();
}

// The flags of version create.
struct VersionCreateFlags {
  std::string description;
};

Error runVersionCreate(App& app, const ServiceCall& call, const VersionCreateFlags& flags) {
  util::Output& out = app.output();
  auto target = projectAppClient(app, call);
  if (!target.ok()) return target.error();
  service::VersionCreateRequest request;
  request.Name = call.argument;
  // The flag defaults to an empty string, so leaving it out and passing "" look the same here; in
  // both cases the request carries no description.
  if (!flags.description.empty()) request.Description = flags.description;
  auto reply =
      requireOK(&out, "create version", versions(target->loaded).createVersion(app.context(), target->appID, request));
  if (!reply.ok()) return reply.error();
  rememberAnonymousAppID(target->loaded, target->appID, &out);
  out.success(format("Created version %s", reply->Data.Name));
  printVersionSummary(out, reply->Data);
  return Error();
}

// The flags of version update, each set only when given.
struct VersionUpdateFlags {
  // An optional keeps "not given" apart from "given as empty", which update needs: an empty
  // description is a valid new value, while a missing flag must leave the field out of the
  // request.
  std::optional<std::string> name, description;
};

// The update request from the flags given on the command line.
Result<service::VersionUpdateRequest> versionUpdateRequest(const VersionUpdateFlags& flags) {
  service::VersionUpdateRequest request;
  if (flags.name) {
    // A name may be left out but not blanked. The description has no such check, so --description
    // "" passes through as an empty value.
    if (flags.name->empty()) return newError("version name cannot be empty");
    request.Name = *flags.name;
  }
  if (flags.description) request.Description = *flags.description;
  // Tests whether the fields are set, not whether they hold text: --description "" alone counts as
  // an update, while a command with neither flag stops here.
  if (!request.Name && !request.Description) {
    return newError("no fields to update; set at least one of --name or --description");
  }
  return request;
}

Error runVersionUpdate(App& app, const ServiceCall& call, const VersionUpdateFlags& flags) {
  util::Output& out = app.output();
  const std::string& versionID = call.argument;
  auto loaded = anyProjectClient(app, call);
  if (!loaded.ok()) return loaded.error();
  // The flags are checked after the client is loaded but before the update call, so a rejected set
  // of flags changes nothing on the service.
  auto request = versionUpdateRequest(flags);
  if (!request.ok()) return request.error();
  auto reply = requireOK(&out, "update version", versions(*loaded).updateVersion(app.context(), versionID, *request));
  if (!reply.ok()) return reply.error();
  rememberAnonymousAppID(*loaded, reply->Data.Appid, &out);
  out.success(format("Updated version %s", reply->Data.Name));
  printVersionSummary(out, reply->Data);
  return Error();
}

Error runVersionDelete(App& app, const ServiceCall& call, const ConfirmFlags& flags) {
  util::Output& out = app.output();
  const std::string& versionID = call.argument;
  // Comes before the client is loaded, so without --yes the command ends with no request made.
  // There is no interactive prompt; the flag is the only way to confirm.
  if (!flags.yes) return errorf("refusing to delete version %s without --yes", versionID);
  auto loaded = anyProjectClient(app, call);
  if (!loaded.ok()) return loaded.error();
  auto reply = requireOK(&out, "delete version", versions(*loaded).deleteVersion(app.context(), versionID));
  if (!reply.ok()) return reply.error();
  // The project's app is used here because this handler takes no app id from the delete reply.
  rememberProjectApp(app, *loaded);
  out.success(format("Deleted version %s", versionID));
  return Error();
}

// The flags of version latest.
struct VersionLatestFlags {
  // An empty string means the flag was not given. The platform values are then settled by the
  // resolvers, while an empty channel is simply not sent.
  std::string os, arch, channel;
};

// Asks for the newest version for one platform, optionally within one channel, and prints the
// version together with the target that matched.
Error runVersionLatest(App& app, const ServiceCall& call, const VersionLatestFlags& flags) {
  util::Output& out = app.output();
  auto target = projectAppClient(app, call);
  if (!target.ok()) return target.error();
  // The request always names a platform: the resolved values are sent, not the raw flags.
  std::string os = publish::resolvePublishOS(flags.os);
  std::string arch = publish::resolvePublishArch(flags.arch);
  service::GetLatestVersionOptions options;
  // Set only when given, so that a request without --channel names no channel rather than one with
  // an empty name.
  if (!flags.channel.empty()) options.Channel = flags.channel;
  auto reply = requireOK(&out, "get latest version",
                         versions(target->loaded).getLatestVersion(app.context(), target->appID, os, arch, options));
  if (!reply.ok()) return reply.error();
  rememberAnonymousAppID(target->loaded, target->appID, &out);
  const auto& latest = reply->Data;
  out.heading("Latest version");
  out.field("Version", latest.Version.Name);
  out.field("Version ID", latest.Version.Id);
  if (!latest.Version.Description.empty()) out.field("Description", latest.Version.Description);
  out.field("Target ID", latest.Target.Id);
  out.field("Target", targetPlatform(latest.Target));
  out.field("Channel ID", latest.Target.ChannelId);
  // The status is printed as the bare number from the service, here and in the targets table; no
  // names are attached to the values.
  out.field("Status", format("%d", latest.Target.Status));
  return Error();
}

// Shows the download and update counters of one version separately, each with its own used,
// remaining and limit figures.
Error runVersionQuota(App& app, const ServiceCall& call) {
  util::Output& out = app.output();
  const std::string& versionID = call.argument;
  auto loaded = anyProjectClient(app, call);
  if (!loaded.ok()) return loaded.error();
  auto reply = requireOK(&out, "get version quota", versions(*loaded).getVersionQuota(app.context(), versionID));
  if (!reply.ok()) return reply.error();
  rememberProjectApp(app, *loaded);
  const auto& quota = reply->Data;
  out.heading("Version quota");
  out.field("Version ID", quota.VersionId);
  out.field("Mode", quota.Mode);
  out.field("Download", quotaCounter(quota.Download));
  out.field("Update", quotaCounter(quota.Update));
  return Error();
}

// Lists the platforms a version was published for, one row for each target in the reply. No paging
// options are sent, unlike in the version list.
Error runVersionTargets(App& app, const ServiceCall& call) {
  util::Output& out = app.output();
  const std::string& versionID = call.argument;
  auto loaded = anyProjectClient(app, call);
  if (!loaded.ok()) return loaded.error();
  auto reply =
      requireOK(&out, "list version targets", versions(*loaded).listVersionTargetsTyped(app.context(), versionID));
  if (!reply.ok()) return reply.error();
  rememberProjectApp(app, *loaded);
  if (reply->Data.empty()) {
    out.info("No version targets found");
    return Error();
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& t : reply->Data) {
    // The doubled percent sign prints a literal one, so a GrayRatio of 25 shows as "25%". The
    // cells follow the header order below.
    rows.push_back({targetPlatform(t), t.Id, t.ChannelId, format("%d", t.Status), format("%d%%", t.GrayRatio),
                    t.UpdatedAt.dateTime()});
  }
  out.table({"Target", "Target ID", "Channel ID", "Status", "Gray", "Updated at"}, rows);
  return Error();
}

}  // namespace

// Wires each subcommand to its handler. The bind calls take addresses inside the flag structs, and
// parsing happens after this function has returned, so those structs must outlive it; that is why
// they are held by shared_ptr and the same pointer is handed to withFlags for the handler to read.
std::unique_ptr<cli::Command> newVersionCmd(App& app) {
  auto cmd =
      std::make_unique<cli::Command>("version", "Version management", "Manage versions for the current project app.");
  // Given to the subcommands whose handlers read call.argument, so that a version id or name is
  // present when they run. List and latest work on the project's app and read no argument.
  auto one = cli::exactArgs(1);
  auto listFlags = std::make_shared<PageFlags>();
  auto& list =
      cmd->addCommand(newServiceSubcommand(app, "list", "List versions", "List versions in the current project app.",
                                           {}, {}, withFlags(listFlags, runVersionList)));
  bindPageFlags(list, *listFlags, 10);
  cmd->addCommand(newServiceSubcommand(app, "get <version-id>", "Show version details",
                                       "Show details of a version by version id.", {"info", "show"}, one,
                                       runVersionGet));
  auto createFlags = std::make_shared<VersionCreateFlags>();
  auto& create = cmd->addCommand(newServiceSubcommand(app, "create <version>", "Create a version",
                                                      "Create a semantic version under the current project app.", {},
                                                      one, withFlags(createFlags, runVersionCreate)));
  create.flags().bindString(&createFlags->description, "description", 'd', "", "Version description");
  auto updateFlags = std::make_shared<VersionUpdateFlags>();
  auto& update = cmd->addCommand(newServiceSubcommand(app, "update <version-id>", "Update a version",
                                                      "Update version metadata by version id.", {}, one,
                                                      withFlags(updateFlags, runVersionUpdate)));
  // bindGivenString fills an optional, unlike the bindString used for create, so the handler can
  // tell a flag given as empty from one left out.
  update.flags().bindGivenString(&updateFlags->name, "name", 0, "New version name");
  update.flags().bindGivenString(&updateFlags->description, "description", 'd',
                                 "New version description (use empty string to clear)");
  auto removeFlags = std::make_shared<ConfirmFlags>();
  auto& remove = cmd->addCommand(newServiceSubcommand(app, "delete <version-id>", "Delete a version",
                                                      "Delete a version by version id.", {"remove", "rm"}, one,
                                                      withFlags(removeFlags, runVersionDelete)));
  // Binds the flag that the delete handler insists on before it does anything else.
  bindConfirmFlag(remove, *removeFlags, "Confirm deleting the version");
  auto latestFlags = std::make_shared<VersionLatestFlags>();
  auto& latest =
      cmd->addCommand(newServiceSubcommand(app, "latest", "Show latest version for a target",
                                           "Show the latest version for the current project app and target platform.",
                                           {}, {}, withFlags(latestFlags, runVersionLatest)));
  latest.flags().bindString(&latestFlags->os, "os", 0, "", "Target OS (default: current)");
  latest.flags().bindString(&latestFlags->arch, "arch", 0, "", "Target arch (default: current)");
  latest.flags().bindString(&latestFlags->channel, "channel", 0, "", "Channel id or name");
  // Quota and targets have no flags of their own, so their handlers are passed directly, without
  // withFlags.
  cmd->addCommand(newServiceSubcommand(app, "quota <version-id>", "Show version quota",
                                       "Show anonymous distribution quota for a version.", {}, one, runVersionQuota));
  cmd->addCommand(newServiceSubcommand(app, "targets <version-id>", "List version targets",
                                       "List publish targets attached to a version.", {}, one, runVersionTargets));
  return cmd;
}

}  // namespace qh::cmd
