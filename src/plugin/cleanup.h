#pragma once
// Removing what an adapter plugin asked to clean up (its cleanupPaths).
// A plugin is outside code: only paths strictly inside the project folder
// are removed, judged after cleaning the path and resolving the links of
// its parent, so neither "..", an absolute path elsewhere nor a linked
// folder can reach beyond it. A link itself is removed as a link.

#include <string>
#include <vector>

#include "util/output.h"

namespace qh::plugin {

// Relative entries are taken in projectDir; blank and missing ones are
// passed over, and entries outside are left with a warning on out (when
// given). Removal errors are ignored.
void removePluginCleanupPaths(const std::vector<std::string>& paths, const std::string& projectDir, util::Output* out);

}  // namespace qh::plugin
