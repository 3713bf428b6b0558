#pragma once
// One run of an adapter plugin: find it, start it in the project folder
// with the request on its standard input (its standard error goes straight
// to ours), and judge what it printed on standard output.

#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "plugin/discovery.h"
#include "plugin/prepare_result.h"
#include "plugin/protocol.h"
#include "util/output.h"

namespace qh::plugin {

struct PluginRun {
  PluginPrepareResult result;
  // Removes the plugin's cleanupPaths inside input.projectDir; warnings
  // about the others go to the out given to runAdapterPlugin.
  std::function<void()> cleanup;
};

// pluginID is source.plugin as written (trimmed); the messages show it.
// Cancelling ctx kills the plugin with its whole process group.
Result<PluginRun> runAdapterPlugin(const Context& ctx, std::string_view pluginID, const PluginStdioInput& input,
                                   std::string_view command, const PluginSearch& search, util::Output* out);

}  // namespace qh::plugin
