#pragma once
// Finding the program of an adapter plugin: a plugin checkout under plugins/
// of the repository around the working directory (run directly or through
// node or python) wins over an executable qh-plugin-<id> on PATH. The
// checkout counts only where no one but the user and root can change it.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/logger.h"

namespace qh::plugin {

struct AdapterRunner {
  std::string program;
  std::vector<std::string> args;
  std::string label;  // the executable name, shown in messages about the child
};

// Where a plugin is looked for: the folder the repository walk starts in and
// the PATH value that programs and interpreters are searched in.
struct PluginSearch {
  std::string workingDir;  // empty: no repository-local plugins
  std::string pathList;

  static PluginSearch fromProcess();
};

// The trimmed, lower-cased id, or the reason it is not a simple plugin id.
Result<std::string> validateAdapterPluginID(std::string_view pluginID);

// ASCII letters, digits, ".", "_" and "-" kept, every run of other
// characters made one "-", outer "-" removed.
std::string sanitizePluginToken(std::string_view text);

// "qh-plugin-" and the sanitised id.
std::string adapterPluginBinName(std::string_view pluginID);

// The folder name under plugins/ for the id; "" for a blank id.
std::string repoLocalPluginDir(std::string_view pluginID);

// The repository root is looked for only up to the first folder that
// belongs to another user. A repo-local candidate whose file, or a folder
// from it up to the repository root, another user could change (owned by
// someone but the user or root, writable by group or others, or reached
// through someone else's link) is skipped with a warning to log.
Result<AdapterRunner> resolveAdapterRunner(std::string_view pluginID, const PluginSearch& search,
                                           Logger* log = nullptr);

}  // namespace qh::plugin
