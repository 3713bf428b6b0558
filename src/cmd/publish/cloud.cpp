/*
 * Publishes a version to the hosted service in two stages. preparePublishContext picks an API
 * client, settles the app id and obtains a version target; completePreparedPublish takes that
 * context, uploads the artifacts into the target and then publishes it. The first stage has to
 * succeed before the second runs, because the second dereferences the context's optional service
 * without checking it. A failed service call ends its stage with an error, and nothing here takes
 * back what the service has already created.
 */
#include "cmd/publish/cloud.h"

#include "base/format.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/publish/installer_url.h"
#include "cmd/publish/upload.h"
#include "cmd/runtime.h"
#include "uploader/artifact_uploader.h"

namespace qh::cmd::publish {

Result<PreparedPublishContext> preparePublishContext(App& app, const Context& ctx, util::Output* out,
                                                     const std::string& apiBaseOverride, config::ResolvedConfig& config,
                                                     const std::string& appID, const std::string& version,
                                                     const std::string& description, const std::string& os,
                                                     const std::string& arch, const std::string& channel) {
  std::string id = trim(appID);
  // A given id scopes the client to that app. A blank one, spaces included, takes the general
  // client, as there may be no app to scope it to yet.
  LoadedAPIClient loaded =
      id.empty() ? loadAPIClient(app, ctx, apiBaseOverride) : loadAPIClientForApp(app, ctx, apiBaseOverride, id);
  if (loaded.error) return loaded.error;
  if (loaded.identity == service::IdentityKind::Anonymous && out) out->info("Using anonymous publisher session");
  settlePendingApp(app, config);
  // Needs the client and identity loaded above. The new app's id comes back through config rather
  // than the return value, which is why it is read from config.AppID.
  if (id.empty()) {
    auto created = ensureProjectRemoteApplication(app, ctx, *loaded.client, loaded.identity, config, out);
    if (!created.ok()) return errorf("failed to ensure remote app: %w", created.error());
    id = trim(config.AppID);
  }
  // By now id is settled, whether it was passed in or has just been created, so one call covers
  // both cases.
  rememberAnonymousAppID(app.apiClients(), loaded.identity, id, out);

  PreparedPublishContext prepared;
  // A plain pointer that the context does not own: the credentials must outlive prepared.
  prepared.cfg = loaded.credentials;
  prepared.appID = id;
  // Has to be filled before the next statement, which dereferences it; completePreparedPublish
  // later uses the same service object.
  prepared.versionTargetService.emplace(*loaded.client);
  auto target =
      ensurePublishTarget(ctx, *prepared.versionTargetService, id, version, description, os, arch, trim(channel), out);
  if (!target.ok()) return target.error();
  prepared.target = *target;
  return prepared;
}

Result<PublishTargetRef> ensurePublishTarget(const Context& ctx, const service::VersionTargetService& service,
                                             const std::string& appID, const std::string& version,
                                             const std::string& description, const std::string& os,
                                             const std::string& arch, const std::string& channel, util::Output* out) {
  service::EnsureVersionTargetRequest request;
  request.VersionName = version;
  request.Description = description;
  request.Os = os;
  request.Arch = arch;
  // A blank channel leaves ChannelId at its default instead of sending blank text.
  if (!isBlank(channel)) request.ChannelId = channel;
  auto reply = service.ensureVersionTarget(ctx, appID, request);
  // Two failures are told apart: here the call itself gave an error, while on the next line a
  // reply arrived but reports failure, and its own message is passed on.
  if (!reply.ok()) return errorf("failed to create or get publish target: %w", reply.error());
  if (!reply->ok()) return errorf("failed to create or get publish target: %s", service::replyMessage(*reply));
  const service::EnsureVersionTargetResponse& data = reply->Data;
  // Trimmed before the checks below, so an id made of spaces counts as missing.
  PublishTargetRef target{trim(data.Target.Id), trim(data.Target.ReleaseId)};
  if (target.ID.empty()) return newError("failed to create or get publish target: server returned empty target_id");
  if (target.ReleaseID.empty()) {
    return newError("failed to create or get publish target: server returned empty release_id");
  }
  if (out) {
    // An existing version is no error: the run goes on with the target the service returned.
    if (!data.VersionCreated) out->info(format("Version %s already exists, continuing upload...", version));
    if (data.TargetCreated) out->info(format("Created publish target %s/%s", os, arch));
  }
  return target;
}

Result<PublishExecutionResult> completePreparedPublish(App& app, const Context& ctx, util::Output* out,
                                                       const PreparedPublishContext& prepared,
                                                       const std::string& version, const std::string& os,
                                                       const std::string& arch, const std::string& channel,
                                                       const std::vector<PublishArtifact>& artifacts) {
  const service::VersionTargetService& targets = *prepared.versionTargetService;
  uploader::ArtifactUploaderConfig uploaderConfig;
  uploaderConfig.VersionTargetService = targets;
  uploader::ArtifactUploader uploader(uploaderConfig, app.networkLimits().stall);
  // Must finish before the publish call: when an upload fails, this run returns without publishing
  // the target.
  if (Error err = uploadPublishArtifacts(ctx, out, uploader, prepared.target.ID, artifacts)) return err;
  app.reached("publish: artifacts uploaded");

  auto published = targets.publishVersionTarget(ctx, prepared.target.ID);
  if (!published.ok()) return errorf("failed to publish target: %w", published.error());
  if (!published->ok()) return errorf("failed to publish target: %s", service::replyMessage(*published));

  PublishExecutionResult result;
  result.Provider = "cloud";
  result.AppID = prepared.appID;
  result.VersionName = version;
  result.TargetOS = os;
  result.TargetArch = arch;
  result.Channel = channel;
  // The credentials' API base goes first, and the app's own setting is used only when the context
  // has no credentials.
  std::string apiBase = prepared.cfg ? prepared.cfg->APIBase : app.addresses().apiBase;
  result.InstallerURL = buildInstallerURL(app.addresses(), apiBase, prepared.appID, os, arch, channel);
  return result;
}

}  // namespace qh::cmd::publish
