/*
 * Lays out what a package would contain as a plain folder, without packing it. runPrepare has
 * openProjectRun load the project and take the lock, then fills a staging folder and renames it
 * once everything is in it. One Layout travels through the steps: planExtras fills its extras,
 * prepareExecutables adds icon, launcher and updater, copyContents copies the extras, and
 * generateMetadata computes the release id over both lists. The order matters, since the launcher
 * needs the settled packer version and app.dat needs the release id. A step that returns an error
 * ends the run, and the unfinished folder is removed.
 */
#include "cmd/prepare_cmd.h"

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/temp_files.h"
#include "base/temp_names.h"
#include "cmd/app.h"
#include "cmd/project_run.h"
#include "packer/inputs/application_links.h"
#include "packer/inputs/build_output.h"
#include "packer/inputs/extra_files.h"
#include "packer/inputs/never_packed.h"
#include "packer/inputs/prepare_copy.h"
#include "packer/inputs/runtime_executable.h"
#include "packer/inputs/windows_names.h"
#include "packer/launcher/build_icon.h"
#include "packer/launcher/build_resources.h"
#include "packer/launcher/launcher_names.h"
#include "packer/launcher/launcher_resources.h"
#include "packer/outputs/output_record.h"
#include "packer/outputs/planned_outputs.h"
#include "packer/outputs/run_outputs.h"
#include "packer/pipeline/build_validate.h"
#include "packer/release/app_metadata.h"
#include "packer/release/release_id.h"
#include "plugin/prepare.h"
#include "util/output.h"

namespace qh::cmd {
namespace {

// The command's printer, showing paths below the staging folder under the
// folder's own name.
class StagedOutput {
 public:
  // Both paths are copied here, so this must be constructed after the staging folder has got its
  // real name. With folder /work/dist/App-v1.2.0, a line naming the staging folder's package
  // subfolder prints /work/dist/App-v1.2.0/package.
  StagedOutput(util::Output* out, std::string staging, std::string folder)
      : out_(out), staging_(std::move(staging)), folder_(std::move(folder)) {}
  void info(const std::string& line) { out_->info(replaceAll(line, staging_, folder_)); }
  void warning(const std::string& line) { out_->warning(replaceAll(line, staging_, folder_)); }
  // Lines written through this printer directly skip the replacement and show paths as they are
  // given.
  util::Output& output() { return *out_; }

 private:
  util::Output* out_;
  std::string staging_, folder_;
};

// Kept as two lists because copyContents copies only the extras: the prepared files are made with
// the staging folder as their destination. The release id takes both.
struct Layout {
  std::vector<packer::ExtraFile> prepared;  // icon, launcher, updater
  std::vector<packer::ExtraFile> extras;    // extra files, then resources
};

// The extra files, then the resources, expanded; they and the application
// files are refused where Windows cannot hold their names, before anything
// is fetched or laid out.
Error planExtras(util::Output& out, packer::BuildConfig& build, const std::vector<std::string>& files, Layout& layout) {
  auto& pkg = build.Config.Package;
  auto extras = packer::expandUserExtras(pkg, packer::NeverPacked(build.Config, pkg.Target), out);
  if (!extras.ok()) return errorf("failed to %w", extras.error());
  layout.extras = std::move(extras->root);
  layout.extras.insert(layout.extras.end(), extras->pkg.begin(), extras->pkg.end());
  // The launcher is checked under the name it will get in the folder, not under the name of the
  // application's executable it is computed from.
  std::vector<packer::ExtraFile> named = {{pkg.ExecutablePath, packer::computeLauncherName(pkg.ExecutablePath)}};
  named.insert(named.end(), layout.extras.begin(), layout.extras.end());
  return packer::checkWindowsFileNames(files, named);
}

// Package.PackerVersion must be settled before this runs, as launcher and updater are both
// requested for it. A failed icon costs only a warning, while a failed launcher or updater ends
// the run.
Error prepareExecutables(App& app, StagedOutput& out, packer::BuildConfig& build, const std::string& folder,
                         Layout& layout) {
  auto& pkg = build.Config.Package;
  std::string launcherName = packer::computeLauncherName(pkg.ExecutablePath);
  out.info("Preparing application icon...");
  // Stays empty when the icon failed or there is none, and customizeBuildLauncher is then called
  // with the empty path.
  std::string iconPath;
  auto icon = packer::prepareBuildIcon(build, folder, &out.output());
  if (!icon.ok()) {
    out.warning(format("Failed to prepare icon: %v", icon.error()));
  } else if (!icon->empty()) {
    iconPath = *icon;
    layout.prepared.push_back({iconPath, packer::kIconFileName});
    out.info(format("Icon prepared: %s", iconPath));
  }
  out.info("Preparing launcher...");
  auto launcher = packer::prepareBuildLauncher(app.bundleResources(), folder, pkg.PackerVersion, launcherName, false);
  if (!launcher.ok()) return errorf("failed to prepare launcher: %w", launcher.error());
  // Only the path is listed here. The launcher at that path is still customized below, which is
  // done before generateMetadata passes the list on.
  layout.prepared.push_back({*launcher, launcherName});
  out.info(format("Launcher prepared: %s", *launcher));
  if (Error e = packer::customizeBuildLauncher(build, *launcher, launcherName, iconPath)) {
    return errorf("failed to update launcher metadata: %w", e);
  }
  out.info("Preparing updater.exe...");
  auto updater = packer::prepareBuildUpdater(app.bundleResources(), folder, pkg.PackerVersion, "", false);
  if (!updater.ok()) return errorf("failed to prepare updater.exe: %w", updater.error());
  // No name is passed in for the updater, so the one it is listed under is read off the returned
  // path: one ending in /updater.exe is listed as updater.exe.
  layout.prepared.push_back({*updater, path::base(*updater)});
  out.info(format("updater.exe prepared: %s", *updater));
  return Error();
}

// Application files go into the package subfolder, while the extras are placed relative to the
// staging folder itself. The prepared files are not handled here.
Error copyContents(StagedOutput& out, packer::BuildConfig& build, const std::vector<std::string>& files,
                   const std::string& folder, const Layout& layout) {
  out.info("Copying application files...");
  std::string packageDir = path::join(folder, "package");
  if (Error e = packer::copyBuildFiles(build, files, packageDir))
    return errorf("failed to copy application files: %w", e);
  out.info(format("Copied %d files to: %s", files.size(), packageDir));
  out.info("Copying extra files/resources...");
  if (Error e = packer::copyBuildExtraFiles(folder, layout.extras)) return errorf("failed to copy extra files: %w", e);
  if (layout.extras.empty()) {
    out.info("No extra files");
  } else {
    out.info(format("Copied %d extra files", layout.extras.size()));
  }
  return Error();
}

// Needs the resolved Package.Target, because the executable's path is made relative to it and the
// release id is computed against it. The id comes before app.dat, which is generated with it.
Error generateMetadata(const Context& ctx, StagedOutput& out, packer::BuildConfig& build,
                       const std::vector<std::string>& files, const std::string& folder, const Layout& layout) {
  auto& pkg = build.Config.Package;
  auto runtime = packer::computeRelativeExecutable(pkg.ExecutablePath, pkg.Target);
  if (!runtime.ok()) return runtime.error();
  out.info("Generating app.dat...");
  // A copy, since the layout is const here; the order is prepared files, extra files, resources.
  std::vector<packer::ExtraFile> releaseExtras = layout.prepared;
  releaseExtras.insert(releaseExtras.end(), layout.extras.begin(), layout.extras.end());
  auto releaseID = packer::computeBuildReleaseID(ctx, build, pkg.Target, files, releaseExtras, *runtime);
  if (!releaseID.ok()) return errorf("failed to compute releaseId: %w", releaseID.error());
  auto written = packer::generateBuildAppMetadata(build, folder, *runtime, *releaseID);
  if (!written.ok()) return errorf("failed to generate app.dat: %w", written.error());
  out.info(format("Generated: %s", *written));
  return Error();
}

}  // namespace

// The options live in a shared_ptr because the flags write into them during parsing, after this
// function has returned. The app is held by reference and must outlive the command.
std::unique_ptr<cli::Command> newPrepareCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>(
      "prepare", "Prepare packaging files (no packaging)",
      "Copy and assemble app files into the output directory without running the actual packaging step.");
  cmd->hidden = true;
  cmd->deprecated = "use `quillhaven package -v <version>` with `package.targets: [dir]` instead";
  auto opts = std::make_shared<PrepareOptions>();
  cmd->flags().bindString(&opts->AppVersion, "version", 'v', "", "App version (native source required)");
  cli::Flag& output = cmd->flags().bindString(&opts->OutputDir, "output", 'o', "",
                                              "Output directory (defaults to the source/framework build directory)");
  output.namesFile = true;
  cmd->run = [&app, opts, output = &output](cli::Command&, const cli::Args&) -> Error {
    // Works on a copy, so the bound options keep what parsing put there. `changed` tells a flag
    // that was given from one left out, which an empty value alone cannot; only when it was left
    // out does an adapter's outputDir option take over.
    PrepareOptions options = *opts;
    options.OutputSet = output->changed;
    return runPrepare(app, options);
  };
  return cmd;
}

// The lambdas below fill folder and staging while openProjectRun runs, so neither may be used
// before that call has succeeded.
Error runPrepare(App& app, PrepareOptions options) {
  Context ctx = app.context();
  util::Output& out = app.output();
  // The folder is laid out under a temporary name beside its own and takes
  // its name only when complete; the steps name it by its own name. The
  // name the checks see is of the same form as the one made.
  std::string folder, staging;
  ProjectRunSteps steps;
  steps.command = "prepare";
  steps.adapter = AdapterRequest::Prepare;
  // With output folder /work/dist, name App and version 1.2.0, folder becomes
  // /work/dist/App-v1.2.0. Only build.OutputDir is redirected to the staging name; the run's own
  // outputDir stays /work/dist, and that is what gets locked and what the outputs are recorded
  // under.
  steps.describeBuild = [&](packer::BuildConfig& build) {
    folder = path::join(build.OutputDir, format("%s-v%s", build.Config.Package.Name, build.Version));
    staging = temporaryPathFor(folder);
    build.OutputDir = staging;
    build.Debug = false;
  };
  steps.refuse = [&](packer::BuildConfig& build) -> Error {
    out.info("Validating config...");
    if (Error e = packer::validateBuildConfig(build, &out)) return errorf("failed to validate config: %w", e);
    out.info(format("Preparing output directory: %s", folder));
    // Nothing is created before the target directory is known to exist:
    // it may be the output folder too.
    if (Error e = packer::resolveBuildTarget(build)) return errorf("failed to prepare output directory: %w", e);
    return Error();
  };
  auto run = openProjectRun(
      app, ctx, {.version = options.AppVersion, .output = options.OutputDir, .outputSet = options.OutputSet}, steps);
  if (!run.ok()) return run.error();
  ProjectRun& opened = **run;
  const config::ResolvedConfig& config = opened.config;
  packer::BuildConfig& build = opened.build;
  const std::string& outputDir = opened.outputDir;
  packer::outputs::PlannedOutput setupFolder{.what = "setup folder", .path = folder, .folder = true, .setting = ""};
  // Checked with the lock held and before the staging folder is made, so a refusal leaves nothing
  // behind.
  if (Error e = packer::outputs::refuseForeignPathsAtOutputs({setupFolder}, outputDir, "--output")) return e;
  // The resolution in refuse ran before the lock was taken; this one runs with it held.
  if (Error e = packer::resolveBuildTarget(build)) return errorf("failed to prepare output directory: %w", e);
  // Held from its making on, so that no other run takes it for a dead one's.
  auto made = makeHeldFolderBeside(folder, 0755);
  if (!made.ok()) {
    return errorf("failed to prepare output directory: %w", errorf("create output directory: %w", made.error()));
  }
  // The name of the folder really made replaces the one describeBuild planned, and the build has
  // to be pointed at it before any step writes.
  staging = made->first;
  build.OutputDir = staging;
  const UniqueFd stagingHold = std::move(made->second);
  // Declared after stagingHold so that it is destroyed first: the folder is removed while still
  // held, and the project lock, owned by run, goes last. After a successful move nothing is left
  // at the staging path to remove.
  RemoveAllOnExit unfinished(staging);
  StagedOutput shown{&out, staging, folder};
  out.info("Collecting files to package...");
  auto collected = packer::collectBuildFiles(build, &out);
  if (!collected.ok()) return errorf("failed to collect files: %w", collected.error());
  // Each file is copied as what it leads to, a link to a folder as its files.
  auto files = packer::followFolderLinksOnce(config, std::move(*collected), out);
  if (!files.ok()) return errorf("failed to collect files: %w", files.error());
  // Checked after links are followed, so the count is of the files that would really be copied.
  if (files->empty()) return errorf("no files to package in target directory: %s", config.Package.Target);
  out.info(format("Collected %d files", files->size()));

  Layout layout;
  if (Error e = planExtras(out, build, *files, layout)) return e;
  // Must come before prepareExecutables, which reads the packer version this settles. It waits
  // until the file names have passed, so a refused name ends the run first.
  if (Error e = build.settlePackerVersion()) return e;
  if (Error e = prepareExecutables(app, shown, build, staging, layout)) return e;
  if (Error e = copyContents(shown, build, *files, staging, layout)) return e;
  if (Error e = generateMetadata(ctx, shown, build, *files, staging, layout)) return e;
  // Until this succeeds, each return leaves the final name untouched and the staging folder to be
  // removed.
  if (Error e = moveFolderIntoPlace(staging, folder)) return errorf("failed to prepare output directory: %w", e);
  // Recorded after the move, so that a folder is listed only once it stands under its final name.
  if (Error e = packer::outputs::RunOutputs(outputDir).add({folder})) return e;
  out.info(format("\nPreparation complete! Files are output to: %s", folder));
  return Error();
}

}  // namespace qh::cmd
