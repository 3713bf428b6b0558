/*
 * Runs the channel subcommands against the project's hosted app. Each run function settles the app
 * id first, connects, sends its request, and only after success calls rememberAnonymousAppID and
 * prints the result. Get, update, delete and default pass the user's reference through
 * resolveChannel, which searches the list loadChannels fetched, so changes are sent with a channel
 * id and not with a name. The default id read during that search later decides what is shown as
 * the default. newChannelCmd wires the functions into the command tree.
 */
#include "cmd/channel_cmd.h"

#include <string>
#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/remote_cmd.h"
#include "cmd/runtime.h"
#include "service/endpoints.h"

namespace qh::cmd {
namespace {

// An empty default id means unknown, so it matches nothing; without that test a channel with an
// empty id would be reported as the default.
bool isDefault(const service::ChannelResponse& channel, const std::string& defaultChannelID) {
  return !defaultChannelID.empty() && channel.Id == defaultChannelID;
}

const char* yesNo(bool value) { return value ? "yes" : "no"; }

void printChannelSummary(util::Output& out, const service::ChannelResponse& channel, bool isDefaultChannel) {
  out.field("Channel ID", channel.Id);
  out.field("Name", channel.Name);
  out.field("Default", yesNo(isDefaultChannel));
}

// Takes the app's default id rather than a ready answer, because a channel record does not itself
// say whether it is the default.
void printChannelDetail(util::Output& out, const std::string& defaultChannelID,
                        const service::ChannelResponse& channel) {
  printChannelSummary(out, channel, isDefault(channel, defaultChannelID));
  out.field("App ID", channel.Appid);
  out.field("Created At", channel.CreatedAt.dateTime());
  out.field("Updated At", channel.UpdatedAt.dateTime());
}

// What every channel subcommand starts from: the project's app id and a
// client for that app.
struct ChannelTarget {
  std::string appID;
  // Owns the client that the run functions dereference, so the target must stay alive until their
  // last request is done.
  LoadedAPIClient loaded;
};

Result<std::string> projectAppID(App& app) { return resolveCommandApplicationID(app, &app.output(), ""); }

// Turns the error carried inside LoadedAPIClient into a failed Result, so callers may dereference
// the client once they have checked ok(). The app id is moved into the target only after the
// client has been loaded with it.
Result<ChannelTarget> connect(App& app, const ServiceCall& call, std::string appID) {
  LoadedAPIClient loaded = loadCommandAPIClientForApp(app, &app.output(), call.apiBase, appID);
  if (loaded.error) return loaded.error;
  return ChannelTarget{std::move(appID), std::move(loaded)};
}

// Resolves the reference, printing "<label>: <error>" on failure.
Result<ResolvedChannel> resolveChannelFor(App& app, const ChannelTarget& target, const std::string& reference,
                                          const char* label) {
  auto resolved = resolveChannel(app.context(), *target.loaded.client, target.appID, reference);
  // Only the printing happens here; the error is still returned, and the caller must stop on it.
  if (!resolved.ok()) app.output().errorDetail(label, resolved.error());
  return resolved;
}

// Uses loadChannels directly, since there is no reference to resolve. An empty list is a success
// with a message instead of a table, and the app id is remembered in that case too, because the
// server did answer for it.
Error runChannelList(App& app, const ServiceCall& call) {
  util::Output& out = app.output();
  auto appID = projectAppID(app);
  if (!appID.ok()) return appID.error();
  auto target = connect(app, call, *appID);
  if (!target.ok()) return target.error();
  auto listed = loadChannels(app.context(), *target->loaded.client, target->appID);
  if (!listed.ok()) {
    out.errorDetail("Failed to list channels", listed.error());
    return listed.error();
  }
  rememberAnonymousAppID(target->loaded, target->appID, &out);
  if (listed->channels.empty()) {
    out.info("No channels found");
    return Error();
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& channel : listed->channels) {
    // The default is worked out per row: with default id "c2", the row of channel "c2" shows yes
    // and the others no. If the app could not be read, each row shows no.
    rows.push_back(
        {channel.Name, channel.Id, yesNo(isDefault(channel, listed->defaultChannelID)), channel.UpdatedAt.dateTime()});
  }
  out.table({"Name", "Channel ID", "Default", "Updated at"}, rows);
  return Error();
}

// Sends no request for the single channel: the record printed is the one found in the list,
// together with the default id read in the same step.
Error runChannelGet(App& app, const ServiceCall& call) {
  const std::string& reference = call.argument;
  auto appID = projectAppID(app);
  if (!appID.ok()) return appID.error();
  auto target = connect(app, call, *appID);
  if (!target.ok()) return target.error();
  auto resolved = resolveChannelFor(app, *target, reference, "Failed to get channel");
  if (!resolved.ok()) return resolved.error();
  rememberAnonymousAppID(target->loaded, target->appID, &app.output());
  printChannelDetail(app.output(), resolved->defaultChannelID, resolved->channel);
  return Error();
}

Error runChannelCreate(App& app, const ServiceCall& call) {
  util::Output& out = app.output();
  auto appID = projectAppID(app);
  if (!appID.ok()) return appID.error();
  // The name is trimmed and checked before connecting, so "  beta " is created as "beta", and a
  // name of blanks alone fails without a request being sent.
  std::string name = trim(call.argument);
  if (name.empty()) return newError("channel name is required");
  auto target = connect(app, call, *appID);
  if (!target.ok()) return target.error();
  service::ChannelCreateRequest request{name};
  auto reply = requireOK(&out, "create channel",
                         service::ChannelService(*target->loaded.client).createChannel(app.context(), *appID, request));
  if (!reply.ok()) return reply.error();
  rememberAnonymousAppID(target->loaded, *appID, &out);
  out.success(format("Created channel %s", reply->Data.Name));
  // A channel just created is shown as not the default, without reading the app again.
  printChannelSummary(out, reply->Data, false);
  return Error();
}

// The flags of channel update.
struct ChannelUpdateFlags {
  std::string name;
};

// The argument says which channel to change and --name gives its new name. Both are needed, but
// only the name is checked here; a blank reference is refused later, by resolveChannel.
Error runChannelUpdate(App& app, const ServiceCall& call, const ChannelUpdateFlags& flags) {
  util::Output& out = app.output();
  const std::string& reference = call.argument;
  auto appID = projectAppID(app);
  if (!appID.ok()) return appID.error();
  // The flag defaults to empty, so leaving out --name ends here in the same way as passing blanks.
  std::string name = trim(flags.name);
  if (name.empty()) return newError("new channel name is required");
  auto target = connect(app, call, *appID);
  if (!target.ok()) return target.error();
  auto resolved = resolveChannelFor(app, *target, reference, "Failed to resolve channel");
  if (!resolved.ok()) return resolved.error();
  service::ChannelUpdateRequest request{name};
  auto reply = requireOK(
      &out, "update channel",
      service::ChannelService(*target->loaded.client).updateChannel(app.context(), resolved->channel.Id, request));
  if (!reply.ok()) return reply.error();
  rememberAnonymousAppID(target->loaded, *appID, &out);
  out.success(format("Updated channel %s", reply->Data.Name));
  // Combines the renamed record from the reply with the default id read before the update;
  // renaming goes by id, so that default id still applies.
  printChannelSummary(out, reply->Data, isDefault(reply->Data, resolved->defaultChannelID));
  return Error();
}

Error runChannelDelete(App& app, const ServiceCall& call, const ConfirmFlags& flags) {
  util::Output& out = app.output();
  const std::string& reference = call.argument;
  auto appID = projectAppID(app);
  if (!appID.ok()) return appID.error();
  // There is no prompt: without --yes the command stops before connecting. The message quotes the
  // reference as typed, since no channel has been looked up yet. A project without an app id is
  // reported ahead of this.
  if (!flags.yes) return errorf("refusing to delete channel %q without --yes", reference);
  auto target = connect(app, call, *appID);
  if (!target.ok()) return target.error();
  auto resolved = resolveChannelFor(app, *target, reference, "Failed to resolve channel");
  if (!resolved.ok()) return resolved.error();
  auto reply =
      requireOK(&out, "delete channel",
                service::ChannelService(*target->loaded.client).deleteChannel(app.context(), resolved->channel.Id));
  if (!reply.ok()) return reply.error();
  rememberAnonymousAppID(target->loaded, *appID, &out);
  // The name comes from the record resolved before the deletion, the same one whose id was sent.
  out.success(format("Deleted channel %s", resolved->channel.Name));
  // Compares with the default id read before the deletion. If that read failed the id is empty and
  // no warning appears, even though the channel may have been the default.
  if (isDefault(resolved->channel, resolved->defaultChannelID)) {
    out.warning("Deleted channel was the current default channel");
  }
  return Error();
}

Error runChannelDefault(App& app, const ServiceCall& call) {
  const std::string& reference = call.argument;
  util::Output& out = app.output();
  auto appID = projectAppID(app);
  if (!appID.ok()) return appID.error();
  auto target = connect(app, call, *appID);
  if (!target.ok()) return target.error();
  auto resolved = resolveChannelFor(app, *target, reference, "Failed to resolve channel");
  if (!resolved.ok()) return resolved.error();
  auto reply = requireOK(
      &out, "set default channel",
      service::ChannelService(*target->loaded.client).setDefaultChannel(app.context(), *appID, resolved->channel.Id));
  if (!reply.ok()) return reply.error();
  rememberAnonymousAppID(target->loaded, *appID, &out);
  out.success(format("Set default channel to %s", reply->Data.Name));
  // The request that has just succeeded made this channel the default, so the answer is known. The
  // default id in resolved is the earlier one and would give the wrong result here.
  printChannelSummary(out, reply->Data, true);
  return Error();
}

}  // namespace

// Makes two requests, and only the first can fail the call: the channel list is essential, while
// the application record merely supplies the default id.
Result<AppChannels> loadChannels(const Context& ctx, const service::Client& client, const std::string& appID) {
  auto listed = service::ChannelService(client).listChannelsTyped(ctx, appID);
  if (!listed.ok()) return listed.error();
  // A reply can arrive intact and still carry a failure in its Code, so both checks are needed
  // before Data is used.
  if (listed->Code != 200) return apiActionError("list channels", listed->Code, service::replyMessage(*listed));
  AppChannels result{std::move(listed->Data), ""};
  auto application = service::ApplicationService(client).getApplication(ctx, appID);
  // Trimmed because isDefault compares ids exactly; a stray blank around the id would hide the
  // default.
  if (application.ok() && application->Code == 200) result.defaultChannelID = trim(application->Data.DefaultChannelId);
  return result;
}

// Fetches the list on each call and searches it locally, so ids and names are accepted alike. A
// failure to list is reported before an empty reference is.
Result<ResolvedChannel> resolveChannel(const Context& ctx, const service::Client& client, const std::string& appID,
                                       const std::string& reference) {
  auto listed = loadChannels(ctx, client, appID);
  if (!listed.ok()) return listed.error();
  std::string ref = trim(reference);
  if (ref.empty()) return newError("channel reference is required");
  for (const auto& channel : listed->channels) {
    // One pass tests both id and name, so list order decides a clash: if the first channel is
    // named "beta" and the second has the id "beta", the reference "beta" picks the first. Case
    // counts, so "Beta" finds neither.
    if (channel.Id == ref || channel.Name == ref) return ResolvedChannel{channel, listed->defaultChannelID};
  }
  return errorf("channel %q not found", ref);
}

std::unique_ptr<cli::Command> newChannelCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>("channel", "Channel management",
                                            "Manage release channels for the current project app.");
  // Shared by the five subcommands that read call.argument; list takes no reference and is given
  // no such rule.
  auto one = cli::exactArgs(1);
  cmd->addCommand(newServiceSubcommand(app, "list", "List channels", "List channels for the current project app.", {},
                                       {}, runChannelList));
  cmd->addCommand(newServiceSubcommand(app, "get <channel>", "Show channel details",
                                       "Show details of a channel by channel id or name.", {"info", "show"}, one,
                                       runChannelGet));
  cmd->addCommand(newServiceSubcommand(app, "create <name>", "Create a channel",
                                       "Create a release channel for the current project app.", {}, one,
                                       runChannelCreate));
  // The parser writes through a raw pointer into this object and runChannelUpdate reads the same
  // object, so both must be given the one shared instance. The delete flags below work the same
  // way.
  auto updateFlags = std::make_shared<ChannelUpdateFlags>();
  auto& update = cmd->addCommand(newServiceSubcommand(app, "update <channel>", "Update a channel",
                                                      "Update a channel by channel id or name.", {}, one,
                                                      withFlags(updateFlags, runChannelUpdate)));
  update.flags().bindString(&updateFlags->name, "name", 0, "", "New channel name");
  auto removeFlags = std::make_shared<ConfirmFlags>();
  auto& remove = cmd->addCommand(newServiceSubcommand(app, "delete <channel>", "Delete a channel",
                                                      "Delete a channel by channel id or name.", {"remove", "rm"}, one,
                                                      withFlags(removeFlags, runChannelDelete)));
  bindConfirmFlag(remove, *removeFlags, "Confirm deleting the channel");
  cmd->addCommand(newServiceSubcommand(app, "default <channel>", "Set default channel",
                                       "Set the default release channel for the current project app.", {}, one,
                                       runChannelDefault));
  return cmd;
}

}  // namespace qh::cmd
