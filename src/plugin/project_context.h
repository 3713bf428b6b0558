#pragma once
// The plugin context: the resolved project configuration as a JSON tree in
// the keys of the project file. Texts are trimmed and present only when
// non-blank, lists only when non-empty, the listed booleans always. Paths
// follow the path rule: blank is left out, absolute is cleaned, relative
// is joined to the base directory and cleaned.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "config/project_resolved.h"

namespace qh::plugin {

// An empty object for a missing configuration.
nlohmann::json buildAdapterPluginContext(const config::ResolvedConfig* config, std::string_view baseDir);

// Whether package.windows.msix holds anything besides the defaults that
// resolving fills in.
bool windowsMsixAppearsConfigured(const config::ResolvedConfig& config);

// A deep copy of a JSON-like value.
nlohmann::json cloneAdapterValue(const nlohmann::json& value);

// Stores the trimmed text under key, or removes key when the text is blank.
void setOptionalText(nlohmann::json& object, std::string_view key, std::string_view text);

}  // namespace qh::plugin
