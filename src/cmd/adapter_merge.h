#pragma once
// The prepared project: the plugin context of the adapter project with the
// plugin's defaults filling its blanks and a native source made from the
// plugin's answer. The project's own values always win.
//
// Every path the plugin names is taken relative to the project directory
// it ran in (resolveAdapterProjectDir) and must stay inside it; the
// executable must lie inside the root.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/adapter_plugin_result.h"
#include "config/project_resolved.h"

namespace qh::cmd {

// The native source section: type "native", root, executable and the file
// patterns (the project's own source.files first, else the plugin's).
Result<nlohmann::json> buildPreparedSourceConfig(const config::ResolvedConfig& config, std::string_view baseDir,
                                                 const PluginPreparedSource& source);

Result<nlohmann::json> buildPreparedAdapterProject(const config::ResolvedConfig* config, std::string_view baseDir,
                                                   const PluginPrepareResult& result);

// The prepared project as compact JSON, ready for the project loader.
Result<std::string> buildPreparedAdapterProjectData(const config::ResolvedConfig* config, std::string_view baseDir,
                                                    const PluginPrepareResult& result);

}  // namespace qh::cmd
