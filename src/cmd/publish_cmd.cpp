#include "cmd/publish_cmd.h"

#include "base/defer.h"
#include "base/format.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/package_support.h"
#include "cmd/project_build.h"
#include "cmd/publish/artifacts.h"
#include "cmd/publish/cloud.h"
#include "cmd/publish/feed_name.h"
#include "cmd/publish/platform.h"
#include "cmd/publish/result.h"
#include "cmd/publish/self_hosted.h"
#include "config/project_defaults.h"
#include "config/project_validate.h"
#include "packer/types.h"
#include "plugin/options.h"
#include "plugin/prepare.h"

namespace qh::cmd {
namespace {

// What the flags left empty comes from source.options of the project as
// written (the version last from the plugin); the output folder always does.
void fillFromAdapterOptions(PublishOptions& options, std::string& outputDir,
                            const plugin::PreparedAdapterSource& prepared) {
  const config::ResolvedConfig& own = prepared.OriginalConfig;
  if (isBlank(options.Version)) {
    options.Version = firstNonBlank({plugin::adapterOptionText(own, "version"),
                                     plugin::preparedDefaultText(prepared.Result.Defaults, {"version"})});
  }
  if (isBlank(options.Description)) options.Description = plugin::adapterOptionText(own, "description");
  options.Debug = options.Debug || plugin::adapterOptionEnabled(own.Source.Options, "debug");
  if (isBlank(options.Channel)) options.Channel = plugin::adapterOptionText(own, "channel");
  outputDir = plugin::adapterResolvedPathOption(own, prepared.BaseDir, "outputDir");
}

Result<publish::PublishExecutionResult> publishToCloud(App& app, const Context& ctx, util::Output& out,
                                                       config::ResolvedConfig& config, const PublishOptions& options,
                                                       const std::string& version, const std::string& outputDir,
                                                       const std::string& channel) {
  std::string os = publish::resolvePublishOS(options.OS), arch = publish::resolvePublishArch(options.Arch);
  auto prepared = publish::preparePublishContext(app, ctx, &out, "", config, config.AppID, version, options.Description,
                                                 os, arch, channel);
  if (!prepared.ok()) return prepared.error();

  packer::BuildConfig build(config);
  build.Version = version;
  build.ReleaseID = prepared->target.ReleaseID;
  build.OutputDir = outputDir;
  build.DesktopIcon = true;
  build.Debug = options.Debug;
  packer::BuildResult artifacts;
  Defer removeTemp([&artifacts] { artifacts.cleanup(); });
  auto built = buildProject(app, ctx, build);
  if (!built.ok()) return errorf("build failed: %w", built.error());
  artifacts = *built;

  if (Error err = publish::stageTemporaryPublishArtifacts(artifacts))
    return errorf("prepare temporary publish artifacts: %w", err);
  auto list =
      publish::collectPublishArtifactsFromPaths(artifacts.SetupPath, artifacts.UpdatePath, artifacts.ManifestPath);
  if (!list.ok()) return list.error();
  return publish::completePreparedPublish(app, ctx, &out, *prepared, version, os, arch, channel, *list);
}

// What a self-hosted publish refuses or lacks (the GitHub token, the S3
// keys), told before anything is built.
Error checkSelfHostedPublish(const config::ResolvedConfig& config, const PublishOptions& options) {
  if (!config::isSelfHostedPublishProvider(config::normalizePublishProvider(trim(config.Publish.Provider)))) {
    return Error();
  }
  if (!isBlank(options.Channel)) return newError("publish --channel is only supported for provider=cloud");
  if (!isBlank(options.OS) || !isBlank(options.Arch)) {
    return newError("publish --os/--arch overrides are only supported for provider=cloud");
  }
  return publish::checkSelfHostedPublishCredentials(config);
}

}  // namespace

std::unique_ptr<cli::Command> newPublishCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>(
      "publish", "Publish a release",
      "Package the app as quillhaven package does, then publish the version: to QuillHaven, or, with\n"
      "publish.provider github, s3 or generic, as a GitHub release, into an S3-compatible bucket or\n"
      "through a command of your own, with a latest.yml feed. The setup artifact is the Windows one\n"
      "that package.targets chooses: an Inno Setup installer (.exe, the default), an MSIX package or a\n"
      "zip archive.");
  auto opts = std::make_shared<PublishOptions>();
  auto& f = cmd->flags();
  f.bindString(&opts->Version, "version", 'v', "", "Version (native source required)");
  f.bindString(&opts->Description, "description", 'd', "", "Version description");
  f.bindBool(&opts->Debug, "debug", 0, false, "Debug mode, use fast compression");
  f.bindString(&opts->OS, "os", 0, "", "Target OS (optional, default: current)");
  f.bindString(&opts->Arch, "arch", 0, "", "Target arch (optional, default: current)");
  f.bindString(&opts->Channel, "channel", 0, "", "Publish channel (optional, no YAML fallback)");
  cmd->run = [&app, opts](cli::Command&, const cli::Args&) -> Error { return runPublish(app, *opts); };
  return cmd;
}

Error runPublish(App& app, PublishOptions options) {
  util::Output& out = app.output();
  Context ctx = app.context();

  auto loaded = app.projectConfig().loadProjectConfigForCommand();
  if (!loaded.ok()) return errorf("failed to load project config: %w", loaded.error());
  config::ResolvedConfig config = *loaded;
  bool adapter = trim(config.Source.Type) == "adapter";
  if (adapter && (!isBlank(options.OS) || !isBlank(options.Arch))) {
    return newError(
        "source.type=adapter does not support publish --os/--arch overrides; set adapter-specific target fields "
        "in source.options instead");
  }
  if (Error err = checkSelfHostedPublish(config, options)) return err;
  Defer cleanups;

  std::string outputRequest;
  if (adapter) {
    auto source = app.projectConfig().currentConfigSource();
    if (!source.ok()) return source.error();
    auto prepared = plugin::prepareAdapterPublish(ctx, *source, &out, &config, options.Version, options.Debug);
    if (!prepared.ok()) return prepared.error();
    cleanups.add(prepared->Cleanup);
    fillFromAdapterOptions(options, outputRequest, *prepared);
    config = prepared->Config;
  }

  if (Error err = config::validateBuildProjectConfig(config)) return err;
  std::string version = trim(options.Version);
  if (version.empty()) return newError("publish requires --version when source.type=native");
  auto outputDir = resolveOutputDir(config, outputRequest);
  if (!outputDir.ok()) return outputDir.error();
  if (Error err = publish::checkFeedFolder(config, *outputDir)) return err;
  if (Error err = ensureProjectPackerVersion(app, config)) return err;

  std::string channel = trim(options.Channel);
  std::string provider = config::normalizePublishProvider(trim(config.Publish.Provider));
  Result<publish::PublishExecutionResult> result = publish::PublishExecutionResult{};
  if (config::isSelfHostedPublishProvider(provider)) {
    // Again: the adapter's options may have filled the channel.
    if (Error err = checkSelfHostedPublish(config, options)) return err;
    result = publish::publishSelfHostedRelease(app, ctx, &out, config, version, options.Description, options.Debug,
                                               *outputDir);
  } else {
    result = publishToCloud(app, ctx, out, config, options, version, *outputDir, channel);
  }
  if (!result.ok()) return result.error();
  out.info(format("Published %s:%s", config.Package.Name, version));
  publish::printPublishExecutionResult(&out, *result);
  return Error();
}

}  // namespace qh::cmd
