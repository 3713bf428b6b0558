#pragma once
// Where this run's project configuration comes from: the --config flag names
// a file, or "-" for standard input, which is read whole once before any
// command runs so every later reader sees the same bytes.

#include <optional>
#include <string>

#include "base/error.h"
#include "cli/command.h"

namespace qh::cmd {

struct ConfigSourceInput {
  std::string path;                 // empty: the default file
  std::optional<std::string> data;  // present only for "-"
};

// Binds --config to the root command.
void addConfigFlag(cli::Command& root);

// The root's pre-run hook: reads standard input when --config is "-".
Error prepareProjectConfigInput(cli::Command& cmd, const cli::Args& args);

Result<ConfigSourceInput> currentProjectConfigSource();

// The source's name for messages: "quillhaven.yaml", "stdin (--config -)" or the path.
std::string projectConfigReference();

// Forgets what an earlier run read (for tests that run several command trees).
void resetProjectConfigInput();

}  // namespace qh::cmd
