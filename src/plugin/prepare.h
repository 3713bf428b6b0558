#pragma once
// The adapter step of package, prepare and publish: an outside plugin
// prepares the project and answers with a native source and defaults,
// which become the project for the rest of the command.

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/project_resolved.h"
#include "config/project_source.h"
#include "plugin/prepare_result.h"
#include "util/output.h"

namespace qh::plugin {

struct PreparedAdapterSource {
  config::ResolvedConfig Config;          // the prepared project
  config::ResolvedConfig OriginalConfig;  // the project as written, resolved
  std::string BaseDir;                    // the folder of the project file
  PluginPrepareResult Result;
  // Removes the plugin's cleanupPaths, then the workspace unless kept; the
  // command runs it on every way out.
  std::function<void()> Cleanup;
};

// Each entry point takes the source the project was loaded from and the
// printer for clean-up warnings (none printed when null).

// package: request "prepare-package"; debug is forced into the options.
Result<PreparedAdapterSource> prepareAdapterPackage(const Context& ctx, const config::ProjectConfigSource& source,
                                                    util::Output* out, const config::ResolvedConfig* config,
                                                    const std::string& version, bool debug);
// prepare: request "prepare-package", no debug switch.
Result<PreparedAdapterSource> prepareAdapterPrepare(const Context& ctx, const config::ProjectConfigSource& source,
                                                    util::Output* out, const config::ResolvedConfig* config,
                                                    const std::string& version);
// publish: request "prepare-publish".
Result<PreparedAdapterSource> prepareAdapterPublish(const Context& ctx, const config::ProjectConfigSource& source,
                                                    util::Output* out, const config::ResolvedConfig* config,
                                                    const std::string& version, bool debug);

}  // namespace qh::plugin
