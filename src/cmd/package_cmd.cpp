/*
 * Builds the update package and setup artifact of a project and prints where they went. The
 * command copies its flag values into PackageOptions, and runPackage turns them into a set of
 * callbacks that openProjectRun works with while it prepares the build. Those callbacks share two
 * locals of runPackage, the options and the optional feed, so they must not outlive that call.
 * Once the project is open, the build runs, its cleanup is registered, the feed is placed and the
 * result is printed.
 */
#include "cmd/package_cmd.h"

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/package_support.h"
#include "cmd/project_build.h"
#include "cmd/project_run.h"
#include "cmd/publish/feed_name.h"
#include "cmd/publish/latest_yaml.h"
#include "packer/types.h"
#include "plugin/options.h"
#include "plugin/prepare.h"
#include "util/output.h"

namespace qh::cmd {
namespace {

// The manifest line follows keepManifest, for which runPackage passes ManifestWanted; a run that
// generates a feed therefore lists the manifest even without --keep-manifest. An empty feed prints
// neither feed line.
void printResult(util::Output& out, const packer::BuildResult& result, bool keepManifest,
                 const std::optional<publish::GeneratedLatestYAML>& feed) {
  out.info("Packaged");
  out.field(setupArtifactLabel(result.SetupPath), path::formatCLIArtifactPath(result.SetupPath));
  out.field("Update", path::formatCLIArtifactPath(result.UpdatePath));
  if (keepManifest) out.field("Manifest", path::formatCLIArtifactPath(result.ManifestPath));
  if (feed) {
    out.field("Latest", path::formatCLIArtifactPath(feed->Path));
    if (!isBlank(feed->URL)) out.field("Feed URL", feed->URL);
  }
}

// Options the user left empty on the command line come from source.options
// of the project as written.
void fillFromAdapterOptions(PackageOptions& options, const plugin::PreparedAdapterSource& prepared) {
  // OriginalConfig is read, not a config the adapter has produced, so the values are those the
  // user wrote.
  const config::ResolvedConfig& own = prepared.OriginalConfig;
  if (isBlank(options.AppURL)) options.AppURL = plugin::adapterOptionText(own, "appUrl");
  if (isBlank(options.LicensePath))
    options.LicensePath = plugin::adapterResolvedPathOption(own, prepared.BaseDir, "licensePath");
  // The two are ORed because false does not tell an absent flag from one set to false: with the
  // flag false and desktopIcon enabled in source.options, the result is true.
  options.DesktopIcon = options.DesktopIcon || plugin::adapterOptionEnabled(own.Source.Options, "desktopIcon");
}

}  // namespace

std::unique_ptr<cli::Command> newPackageCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>(
      "package", "Package the application",
      "Builds one version of the application: an update package, from which installed copies update\n"
      "themselves, and one Windows setup artifact, chosen by package.targets: an Inno Setup installer\n"
      "(.exe, the default), an MSIX package, a zip archive or a plain folder. They are written to\n"
      "--output, else to the application folder (source.root) or the folder of source.executable.\n\n"
      "The files packed are those of the application folder that the patterns of source.files select,\n"
      "every file there when it has none, except what quillhaven keeps there itself: the setup artifacts\n"
      "and update packages it wrote earlier, while they are unchanged, and its own bookkeeping and\n"
      "temporary files. The version and package.name may not hold path separators, ':' or control\n"
      "characters.");
  // Shared between the flags, which write through raw pointers into it, and the run callback,
  // which keeps it alive.
  auto opts = std::make_shared<PackageOptions>();
  auto& f = cmd->flags();
  f.bindString(&opts->AppVersion, "version", 'v', "", "App version (native source required)");
  f.bindString(&opts->AppURL, "url", 0, "", "App URL");
  cli::Flag& output = f.bindString(&opts->OutputDir, "output", 'o', "",
                                   "Output directory (defaults to the source/framework build directory)");
  output.namesFile = true;
  f.bindBool(&opts->DesktopIcon, "desktop-icon", 0, false, "Create desktop shortcut");
  f.bindString(&opts->LicensePath, "license", 0, "", "License file path").namesFile = true;
  f.bindBool(&opts->KeepManifest, "keep-manifest", 0, false, "Keep manifest artifact in the output directory");
  f.bindBool(&opts->Debug, "debug", 0, false, "Debug mode, use fast compression");
  // The flag object belongs to the command's flag set, so the captured pointer is good only while
  // the command exists.
  cmd->run = [&app, opts, output = &output](cli::Command&, const cli::Args&) -> Error {
    // A copy, so that what is set for this run does not alter the values bound to the flags.
    PackageOptions options = *opts;
    // The text alone cannot tell an --output given as empty from one not given; the flag's changed
    // mark can.
    options.OutputSet = output->changed;
    return runPackage(app, options);
  };
  return cmd;
}

// Takes the options by value because fillFromAdapter writes into them. Any error from opening the
// project or building it is returned before a result is printed.
Error runPackage(App& app, PackageOptions options) {
  Context ctx = app.context();
  std::optional<publish::GeneratedLatestYAML> feed;
  ProjectRunSteps steps;
  steps.command = "package";
  steps.adapter = AdapterRequest::Package;
  steps.fillFromAdapter = [&](const plugin::PreparedAdapterSource& prepared) {
    fillFromAdapterOptions(options, prepared);
  };
  // The feed's file name is resolved before its folder is checked, so a bad name is the error
  // reported when both are wrong. Neither check needs a built artifact.
  steps.checkResolved = [](const config::ResolvedConfig& config, const std::string& outputDir) -> Error {
    if (auto feedName = publish::resolveFeedFileName(config); !feedName.ok()) return feedName.error();
    return publish::checkFeedFolder(config, outputDir);
  };
  // Reads the shared options when it is called, not when it is assigned, so values from the
  // adapter reach the build only if fillFromAdapter has run by then.
  steps.describeBuild = [&](packer::BuildConfig& build) {
    const config::ResolvedConfig& config = build.Config;
    // The release ID and the manifest follow the same question. With a feed, OmitReleaseID is
    // false and ManifestWanted is true; without one, the ID is omitted and the manifest depends on
    // --keep-manifest alone.
    build.OmitReleaseID = !publish::shouldGenerateLatestYAML(&config);
    build.AppURL = options.AppURL;
    build.OutputFlag = "--output";
    build.DesktopIcon = options.DesktopIcon;
    build.LicensePath = options.LicensePath;
    build.ManifestWanted = options.KeepManifest || publish::shouldGenerateLatestYAML(&config);
    // One trimmed version for file names, app.dat and the feed alike.
    publish::addLatestYAMLToBuild(build, config, build.Version, feed);
  };
  // The general refusal comes first, so its error wins over the one about a folder setup with a
  // feed.
  steps.refuse = [&app](packer::BuildConfig& build) -> Error {
    if (Error err = refuseBuild(app, build)) return err;
    return publish::refuseFolderSetupForFeed(build);
  };
  ProjectRunFlags flags{.version = options.AppVersion,
                        .output = options.OutputDir,
                        .outputSet = options.OutputSet,
                        .debug = options.Debug};
  auto run = openProjectRun(app, ctx, flags, steps);
  if (!run.ok()) return run.error();
  ProjectRun& opened = **run;
  auto result = buildProject(app, ctx, opened.build);
  if (!result.ok()) return result.error();
  packer::BuildResult artifacts = *result;
  // Registered as soon as the artifacts exist and before the feed is placed. The callback owns a
  // copy, so it does not depend on the local result; it is mutable so that cleanup() can be called
  // on that copy.
  opened.cleanups.add([owned = artifacts]() mutable { owned.cleanup(); });
  publish::placeLatestYAML(feed, artifacts);
  printResult(app.output(), artifacts, opened.build.ManifestWanted, feed);
  return Error();
}

}  // namespace qh::cmd
