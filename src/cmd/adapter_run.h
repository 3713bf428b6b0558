#pragma once
// The adapter step of package, prepare and publish: an outside plugin
// prepares the project and answers with a native source and defaults.

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cmd/adapter_plugin_result.h"
#include "config/project_resolved.h"

namespace qh::cmd {

struct PreparedAdapterSource {
  config::ResolvedConfig Config;
  config::ResolvedConfig OriginalConfig;
  std::string BaseDir;
  PluginPrepareResult Result;
  std::function<void()> Cleanup;
};

// The plugin run for package and prepare (request "prepare-package").
Result<PreparedAdapterSource> prepareAdapterPackage(const Context& ctx, const config::ResolvedConfig& config,
                                                     const std::string& version, bool debug);
Result<PreparedAdapterSource> prepareAdapterPrepare(const Context& ctx, const config::ResolvedConfig& config,
                                                     const std::string& version);

}  // namespace qh::cmd
