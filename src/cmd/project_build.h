#pragma once
// One build of the project by the packaging engine, the way every command
// that builds runs it: the command's printer as the engine's logger, this
// run's launcher-bundle resources and packers, and the project file in use,
// which no artifact may take the place of.

#include "base/context.h"
#include "base/error.h"
#include "packer/types.h"

namespace qh::cmd {

class App;

// What the build refuses before it creates anything (Builder::refuse); the
// step that comes before the lock in the opening of a run that builds.
Error refuseBuild(App& app, packer::BuildConfig& build);

// The caller owns the result's temporary folder (BuildResult::cleanup).
Result<packer::BuildResult> buildProject(App& app, const Context& ctx, packer::BuildConfig& build);

}  // namespace qh::cmd
