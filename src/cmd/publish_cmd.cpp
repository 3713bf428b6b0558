/*
 * Declares the publish command and carries a run from its flags to the printed result. runPublish
 * hands openProjectRun a set of steps that check the configuration, fill blank options from an
 * adapter and refuse unsuitable builds, then sends the opened run either to
 * publishSelfHostedRelease or to publishToCloud. shouldGenerateLatestYAML makes that choice, and
 * the self-hosted checks ask it too, so checks and dispatch agree. The steps share the options by
 * reference, so a value filled by one is seen by the later ones.
 */
#include "cmd/publish_cmd.h"

#include "base/defer.h"
#include "base/format.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/package_support.h"
#include "cmd/project_build.h"
#include "cmd/project_run.h"
#include "cmd/publish/artifacts.h"
#include "cmd/publish/cloud.h"
#include "cmd/publish/feed_name.h"
#include "cmd/publish/latest_yaml.h"
#include "cmd/publish/platform.h"
#include "cmd/publish/result.h"
#include "cmd/publish/self_hosted.h"
#include "config/project_defaults.h"
#include "packer/types.h"
#include "plugin/options.h"
#include "plugin/prepare.h"

namespace qh::cmd {
namespace {

// What the flags left empty comes from source.options of the project as
// written.
void fillFromAdapterOptions(PublishOptions& options, const plugin::PreparedAdapterSource& prepared) {
  const config::ResolvedConfig& own = prepared.OriginalConfig;
  // A flag given on the command line wins; only blank ones are filled.
  if (isBlank(options.Description)) options.Description = plugin::adapterOptionText(own, "description");
  if (isBlank(options.Channel)) options.Channel = plugin::adapterOptionText(own, "channel");
}

// Builds with a release id that the service hands out in the middle of the build, then stages,
// collects and publishes the artifacts. The inputsChecked hook links the two halves: it leaves its
// result in prepared, or its failure in refused.
Result<publish::PublishExecutionResult> publishToCloud(App& app, const Context& ctx, ProjectRun& run,
                                                       const PublishOptions& options) {
  util::Output& out = app.output();
  const std::string& version = run.version;
  std::string channel = trim(options.Channel);
  std::string os = publish::resolvePublishOS(options.OS), arch = publish::resolvePublishArch(options.Arch);
  packer::BuildConfig& build = run.build;
  // The service is asked once the build has checked its inputs: a refusal
  // that needs no server comes before an app, a project write or a version
  // target is made.
  std::optional<publish::PreparedPublishContext> prepared;
  // Keeps the service's own error, so that it can be told apart from a build error after
  // buildProject has failed.
  Error refused;
  // Captures locals of this function by reference, so it is valid only while publishToCloud runs.
  build.inputsChecked = [&]() -> Error {
    auto asked = publish::preparePublishContext(app, ctx, &out, "", run.config, run.config.AppID, version,
                                                options.Description, os, arch, channel);
    if (!asked.ok()) return refused = asked.error();
    // Set from inside the hook so that the rest of the build works with the id the service
    // assigned.
    build.ReleaseID = asked->target.ReleaseID;
    prepared = std::move(*asked);
    return Error();
  };
  packer::BuildResult artifacts;
  // Registered before the build, while artifacts is still empty; it holds a reference and so
  // cleans up whatever is assigned later.
  Defer removeTemp([&artifacts] { artifacts.cleanup(); });
  auto built = buildProject(app, ctx, build);
  // A refusal from the service is returned as it is, without the "build failed" prefix, since the
  // build itself did not go wrong.
  if (!built.ok()) return refused ? refused : errorf("build failed: %w", built.error());
  artifacts = *built;

  if (Error err = publish::stageTemporaryPublishArtifacts(artifacts))
    return errorf("prepare temporary publish artifacts: %w", err);
  app.reached("publish: artifacts staged");
  auto list =
      publish::collectPublishArtifactsFromPaths(artifacts.SetupPath, artifacts.UpdatePath, artifacts.ManifestPath);
  if (!list.ok()) return list.error();
  // Dereferencing prepared relies on a successful build having run inputsChecked to its end.
  return publish::completePreparedPublish(app, ctx, &out, *prepared, version, os, arch, channel, *list);
}

// What a self-hosted publish refuses or lacks (the GitHub token, the S3
// keys), told before anything is built.
Error checkSelfHostedPublish(const config::ResolvedConfig& config, const PublishOptions& options) {
  // A cloud publish leaves here: the limits below are for self-hosted providers only.
  if (!publish::shouldGenerateLatestYAML(&config)) return Error();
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
  // The flags are bound to addresses inside this object, so it must live as long as the command;
  // the run closure holds the shared pointer that ensures it.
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

// options is taken by value because fillFromAdapter changes it, and the caller's parsed flags stay
// as they were.
Error runPublish(App& app, PublishOptions options) {
  util::Output& out = app.output();
  Context ctx = app.context();
  ProjectRunSteps steps;
  steps.command = "publish";
  steps.adapter = AdapterRequest::Publish;
  // Sees the configuration before the adapter's options are filled in, so an override found here
  // came from the command line.
  steps.checkLoaded = [&options](const config::ResolvedConfig& config) -> Error {
    if (trim(config.Source.Type) == "adapter" && (!isBlank(options.OS) || !isBlank(options.Arch))) {
      return newError(
          "source.type=adapter does not support publish --os/--arch overrides; set adapter-specific target fields "
          "in source.options instead");
    }
    return checkSelfHostedPublish(config, options);
  };
  steps.fillFromAdapter = [&options](const plugin::PreparedAdapterSource& prepared) {
    fillFromAdapterOptions(options, prepared);
  };
  // The feed folder is checked for every provider, the rest only for self-hosted ones.
  steps.checkResolved = [&options](const config::ResolvedConfig& config, const std::string& outputDir) -> Error {
    if (Error err = publish::checkFeedFolder(config, outputDir)) return err;
    if (!publish::shouldGenerateLatestYAML(&config)) return Error();
    // Again: the adapter's options may have filled the channel.
    if (Error err = checkSelfHostedPublish(config, options)) return err;
    return publish::validateSelfHostedPublishConfigForPublish(config);
  };
  steps.describeBuild = [](packer::BuildConfig& build) { build.DesktopIcon = true; };
  // Both refusals carry the same "build failed" prefix that an error from the build itself gets.
  steps.refuse = [&app](packer::BuildConfig& build) -> Error {
    if (Error err = refuseBuild(app, build)) return errorf("build failed: %w", err);
    if (Error err = publish::refuseFolderSetupForFeed(build)) return errorf("build failed: %w", err);
    return Error();
  };
  // The output folder always comes from source.options.
  auto run = openProjectRun(
      app, ctx, {.version = options.Version, .output = "", .outputSet = false, .debug = options.Debug}, steps);
  if (!run.ok()) return run.error();
  ProjectRun& opened = **run;

  // Starts as an empty success only so that either branch can assign to it.
  Result<publish::PublishExecutionResult> result = publish::PublishExecutionResult{};
  if (publish::shouldGenerateLatestYAML(&opened.config)) {
    result = publish::publishSelfHostedRelease(app, ctx, &out, opened.build, options.Description);
  } else {
    result = publishToCloud(app, ctx, opened, options);
  }
  if (!result.ok()) return result.error();
  out.info(format("Published %s:%s", opened.config.Package.Name, opened.version));
  publish::printPublishExecutionResult(&out, *result);
  return Error();
}

}  // namespace qh::cmd
