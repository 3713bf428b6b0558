/*
 * Opens a run in three stages that fill one ProjectRun: loadProject settles config and flags,
 * resolveRequest derives version, output folder and build request from them, and lockFolders takes
 * the lock. Each stage reads what the one before wrote, and the command's own steps are called in
 * between. The first error ends the opening, and destroying the half-filled run gives back what it
 * had acquired.
 */
#include "cmd/project_run.h"

#include "base/format.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/package_support.h"
#include "config/project_validate.h"
#include "packer/outputs/output_lock.h"
#include "plugin/options.h"

namespace qh::cmd {
namespace {

Result<plugin::PreparedAdapterSource> prepareAdapter(App& app, const Context& ctx, AdapterRequest request,
                                                     const config::ResolvedConfig& config,
                                                     const ProjectRunFlags& flags) {
  auto source = app.projectConfig().currentConfigSource();
  if (!source.ok()) return source.error();
  util::Output* out = &app.output();
  switch (request) {
    case AdapterRequest::Prepare:
      return plugin::prepareAdapterPrepare(ctx, *source, out, &config, flags.version);
    case AdapterRequest::Publish:
      return plugin::prepareAdapterPublish(ctx, *source, out, &config, flags.version, flags.debug);
    case AdapterRequest::Package:
      break;
  }
  return plugin::prepareAdapterPackage(ctx, *source, out, &config, flags.version, flags.debug);
}

// The flags left empty come from source.options of the project as written,
// the version last from the plugin.
void fillFromAdapterOptions(ProjectRunFlags& flags, const plugin::PreparedAdapterSource& prepared) {
  // Options are read from the project as it was before the plugin's result replaced it. With no
  // version flag, an option of 2.1.0 wins over a plugin default of 2.0.0.
  const config::ResolvedConfig& own = prepared.OriginalConfig;
  if (isBlank(flags.version)) {
    flags.version = firstNonBlank({plugin::adapterOptionText(own, "version"),
                                   plugin::preparedDefaultText(prepared.Result.Defaults, {"version"})});
  }
  if (!flags.outputSet) flags.output = plugin::adapterResolvedPathOption(own, prepared.BaseDir, "outputDir");
  // Either side can turn debug on; a flag left off does not override an option that is on.
  flags.debug = flags.debug || plugin::adapterOptionEnabled(own.Source.Options, "debug");
}

// checkLoaded sees the project before any plugin runs, so what it refuses costs no plugin call. A
// source of another type than adapter keeps its loaded config and flags.
Error loadProject(App& app, const Context& ctx, ProjectRun& run, const ProjectRunSteps& steps) {
  auto loaded = app.projectConfig().loadProjectConfigForCommand();
  if (!loaded.ok()) return errorf("failed to load project config: %w", loaded.error());
  run.config = *loaded;
  if (steps.checkLoaded) {
    if (Error err = steps.checkLoaded(run.config)) return err;
  }
  if (trim(run.config.Source.Type) != "adapter") return Error();
  auto prepared = prepareAdapter(app, ctx, steps.adapter, run.config, run.flags);
  if (!prepared.ok()) return prepared.error();
  // Registered before the steps that can still fail, so the adapter's clean-up runs however the
  // run ends.
  run.cleanups.add(prepared->Cleanup);
  fillFromAdapterOptions(run.flags, *prepared);
  if (steps.fillFromAdapter) steps.fillFromAdapter(*prepared);
  // Assigned in place, because run.build was constructed over this very object.
  run.config = prepared->Config;
  return Error();
}

Error resolveRequest(ProjectRun& run, const ProjectRunSteps& steps) {
  if (Error err = config::validateBuildProjectConfig(run.config)) return err;
  run.version = trim(run.flags.version);
  if (run.version.empty()) return errorf("%s requires --version when source.type=native", steps.command);
  auto outputDir = resolveOutputDir(run.config, run.flags.output);
  if (!outputDir.ok()) return outputDir.error();
  run.outputDir = *outputDir;
  if (steps.checkResolved) {
    if (Error err = steps.checkResolved(run.config, run.outputDir)) return err;
  }
  run.build.Version = run.version;
  run.build.OutputDir = run.outputDir;
  run.build.Debug = run.flags.debug;
  // Runs last, so the command may redirect build.OutputDir; run.outputDir keeps the folder that
  // will be locked.
  if (steps.describeBuild) steps.describeBuild(run.build);
  return Error();
}

// refuse must run first: it resolves the target directory in the shared config, and the lock is
// then taken on that path.
Error lockFolders(const Context& ctx, ProjectRun& run, const ProjectRunSteps& steps) {
  if (steps.refuse) {
    if (Error err = steps.refuse(run.build)) return err;
  }
  auto lock = packer::outputs::OutputLock::acquire(run.outputDir, run.config.Package.Target, ctx);
  if (!lock.ok()) return lock.error();
  // Shared with the build request, so the lock is held until both owners are gone.
  run.lock = std::make_shared<const packer::outputs::OutputLock>(std::move(*lock));
  run.build.Lock = run.lock;
  return Error();
}

}  // namespace

Result<std::unique_ptr<ProjectRun>> openProjectRun(App& app, const Context& ctx, const ProjectRunFlags& flags,
                                                   const ProjectRunSteps& steps) {
  auto run = std::make_unique<ProjectRun>();
  run->flags = flags;
  if (Error err = loadProject(app, ctx, *run, steps)) return err;
  if (Error err = resolveRequest(*run, steps)) return err;
  if (Error err = lockFolders(ctx, *run, steps)) return err;
  // Only stored here and called later by the command. The captured config pointer stays valid
  // because the run lives on the heap and cannot be copied, but the function must not be called
  // once the run is destroyed.
  run->build.settlePackerVersion = [&app, config = &run->config] { return ensureProjectPackerVersion(app, *config); };
  return run;
}

}  // namespace qh::cmd
