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

struct preparedAdapterSource {
  config::ResolvedConfig Config;
  config::ResolvedConfig OriginalConfig;
  std::string BaseDir;
  PluginPrepareResult Result;
  std::function<void()> Cleanup;
};

// The plugin run for package and prepare (request "prepare-package").
Result<preparedAdapterSource> prepareAdapterPackage(const Context& ctx, const config::ResolvedConfig& config,
                                                     const std::string& version, bool debug);
Result<preparedAdapterSource> prepareAdapterPrepare(const Context& ctx, const config::ResolvedConfig& config,
                                                     const std::string& version);

}  // namespace qh::cmd
