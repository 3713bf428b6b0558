#pragma once
// The configuration sent to an adapter plugin: the plugin context without
// what only the packaging itself uses (signing, hooks, update mode, packer
// version, artifact names, preserved paths).

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "config/project_resolved.h"

namespace qh::plugin {

// An empty object for a missing configuration.
nlohmann::json buildAdapterPluginConfig(const config::ResolvedConfig* config, std::string_view baseDir);

}  // namespace qh::plugin
