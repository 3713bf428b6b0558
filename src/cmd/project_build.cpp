#include "cmd/project_build.h"

#include "cmd/app.h"

namespace qh::cmd {

Result<packer::BuildResult> buildProject(App& app, const Context& ctx, packer::BuildConfig& build) {
  auto source = app.projectConfig().currentConfigSource();
  if (source.ok() && !source->isStdin()) build.ProjectFile = source->resolvedPath().valueOr("");
  packer::Builder builder(build, app.output(), app.bundleResources(), app.packers());
  return builder.build(ctx);
}

}  // namespace qh::cmd
