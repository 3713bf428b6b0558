#include "cmd/package_cmd.h"

#include "base/defer.h"
#include "base/format.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/package_support.h"
#include "cmd/project_build.h"
#include "cmd/publish/feed_name.h"
#include "cmd/publish/latest_yaml.h"
#include "config/project_validate.h"
#include "packer/types.h"
#include "plugin/options.h"
#include "plugin/prepare.h"
#include "util/output.h"

namespace qh::cmd {
namespace {

void printResult(util::Output& out, const packer::BuildResult& result, bool keepManifest,
                 const std::optional<publish::GeneratedLatestYAML>& feed) {
  out.info("Packaged");
  out.field(setupArtifactLabel(result.SetupPath), formatCLIArtifactPath(result.SetupPath));
  out.field("Update", formatCLIArtifactPath(result.UpdatePath));
  if (keepManifest) out.field("Manifest", formatCLIArtifactPath(result.ManifestPath));
  if (feed) {
    out.field("Latest", formatCLIArtifactPath(feed->Path));
    if (!isBlank(feed->URL)) out.field("Feed URL", feed->URL);
  }
}

// Options the user left empty on the command line come from source.options
// of the project as written, and the version last from the plugin.
void fillFromAdapterOptions(PackageOptions& options, const plugin::PreparedAdapterSource& prepared) {
  const config::ResolvedConfig& own = prepared.OriginalConfig;
  if (isBlank(options.AppVersion)) {
    options.AppVersion = firstNonBlank({plugin::adapterOptionText(own, "version"),
                                        plugin::preparedDefaultText(prepared.Result.Defaults, {"version"})});
  }
  if (!options.OutputSet) options.OutputDir = plugin::adapterResolvedPathOption(own, prepared.BaseDir, "outputDir");
  if (isBlank(options.AppURL)) options.AppURL = plugin::adapterOptionText(own, "appUrl");
  if (isBlank(options.LicensePath))
    options.LicensePath = plugin::adapterResolvedPathOption(own, prepared.BaseDir, "licensePath");
  options.DesktopIcon = options.DesktopIcon || plugin::adapterOptionEnabled(own.Source.Options, "desktopIcon");
  options.Debug = options.Debug || plugin::adapterOptionEnabled(own.Source.Options, "debug");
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
  auto opts = std::make_shared<PackageOptions>();
  auto& f = cmd->flags();
  f.bindString(&opts->AppVersion, "version", 'v', "", "App version (native source required)");
  f.bindString(&opts->AppURL, "url", 0, "", "App URL");
  f.bindString(&opts->OutputDir, "output", 'o', "",
               "Output directory (defaults to the source/framework build directory)")
      .namesFile = true;
  f.bindBool(&opts->DesktopIcon, "desktop-icon", 0, false, "Create desktop shortcut");
  f.bindString(&opts->LicensePath, "license", 0, "", "License file path").namesFile = true;
  f.bindBool(&opts->KeepManifest, "keep-manifest", 0, false, "Keep manifest artifact in the output directory");
  f.bindBool(&opts->Debug, "debug", 0, false, "Debug mode, use fast compression");
  cmd->run = [&app, opts](cli::Command& self, const cli::Args&) -> Error {
    PackageOptions options = *opts;
    options.OutputSet = self.changed("output");
    return runPackage(app, options);
  };
  return cmd;
}

Error runPackage(App& app, PackageOptions options) {
  Context ctx = app.context();
  util::Output& out = app.output();
  auto loaded = app.projectConfig().loadProjectConfigForCommand();
  if (!loaded.ok()) return errorf("failed to load project config: %w", loaded.error());
  config::ResolvedConfig config = *loaded;
  Defer cleanups;

  if (trim(config.Source.Type) == "adapter") {
    auto source = app.projectConfig().currentConfigSource();
    if (!source.ok()) return source.error();
    auto prepared = plugin::prepareAdapterPackage(ctx, *source, &out, &config, options.AppVersion, options.Debug);
    if (!prepared.ok()) return prepared.error();
    cleanups.add(prepared->Cleanup);
    fillFromAdapterOptions(options, *prepared);
    config = prepared->Config;
  }

  if (Error err = config::validateBuildProjectConfig(config)) return err;
  std::string version = trim(options.AppVersion);
  if (version.empty()) return newError("package requires --version when source.type=native");
  if (auto feedName = publish::resolveFeedFileName(config); !feedName.ok()) return feedName.error();
  auto outputDir = resolveOutputDir(config, options.OutputDir);
  if (!outputDir.ok()) return outputDir.error();
  if (Error err = publish::checkFeedFolder(config, *outputDir)) return err;
  if (Error e = ensureProjectPackerVersion(app, config)) return e;

  // One trimmed version for file names, app.dat and the feed alike.
  packer::BuildConfig build(config);
  build.Version = version;
  build.OmitReleaseID = !publish::shouldGenerateLatestYAML(&config);
  build.AppURL = options.AppURL;
  build.OutputDir = *outputDir;
  build.OutputFlag = "--output";
  build.DesktopIcon = options.DesktopIcon;
  build.LicensePath = options.LicensePath;
  build.Debug = options.Debug;
  build.ManifestWanted = options.KeepManifest || publish::shouldGenerateLatestYAML(&config);
  std::optional<publish::GeneratedLatestYAML> feed;
  publish::addLatestYAMLToBuild(build, config, version, feed);
  auto result = buildProject(app, ctx, build);
  if (!result.ok()) return result.error();
  packer::BuildResult artifacts = *result;
  cleanups.add([owned = artifacts]() mutable { owned.cleanup(); });
  publish::placeLatestYAML(feed, artifacts);
  printResult(out, artifacts, build.ManifestWanted, feed);
  return Error();
}

}  // namespace qh::cmd
