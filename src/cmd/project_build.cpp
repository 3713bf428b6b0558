/*
 * Runs the engine's refusal checks and the build itself through the same builderFor, so both see
 * the same project file, printer, resources and packers.
 */
#include "cmd/project_build.h"

#include "cmd/app.h"
#include "packer/build.h"

namespace qh::cmd {
namespace {

packer::Builder builderFor(App& app, packer::BuildConfig& build) {
  auto source = app.projectConfig().currentConfigSource();
  // A project read from stdin has no file to protect, so ProjectFile is left as it was.
  if (source.ok() && !source->isStdin()) build.ProjectFile = source->resolvedPath().valueOr("");
  return packer::Builder(build, app.output(), app.bundleResources(), app.packers());
}

}  // namespace

Error refuseBuild(App& app, packer::BuildConfig& build) { return builderFor(app, build).refuse(); }

Result<packer::BuildResult> buildProject(App& app, const Context& ctx, packer::BuildConfig& build) {
  return builderFor(app, build).build(ctx);
}

}  // namespace qh::cmd
