#pragma once
// The prepared project: the plugin context of the adapter project with the
// plugin's defaults filling its blanks and a native source made from the
// plugin's answer. The project's own values always win.
//
// A relative path the plugin names (root, executable, default icons) is
// taken in the project directory it ran in (resolveAdapterProjectDir).
// These paths are only read, so they may lie outside that folder (a build
// folder beside the project is common).

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/project_resolved.h"
#include "plugin/prepare_result.h"

namespace qh::plugin {

// The native source section: type "native", root, executable and the file
// patterns (the project's own source.files first, else the plugin's).
Result<nlohmann::json> buildPreparedSourceConfig(const config::ResolvedConfig& config, std::string_view baseDir,
                                                 const PluginPreparedSource& source);

Result<nlohmann::json> buildPreparedAdapterProject(const config::ResolvedConfig* config, std::string_view baseDir,
                                                   const PluginPrepareResult& result);

// The prepared project as compact JSON, ready for the project loader.
Result<std::string> buildPreparedAdapterProjectData(const config::ResolvedConfig* config, std::string_view baseDir,
                                                    const PluginPrepareResult& result);

}  // namespace qh::plugin
