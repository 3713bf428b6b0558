#pragma once
// Where this run's project configuration comes from: the --config flag names
// a file, or "-" for standard input, which is read whole once before any
// command runs so every later reader sees the same bytes. Every read is
// bounded (config::kMaxProjectConfigBytes) and ends with the run's context.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "config/project_resolved.h"
#include "config/project_source.h"
#include "config/unknown_keys.h"

namespace qh::cmd {

struct ConfigSourceInput {
  std::string path;                 // empty: the default file
  std::optional<std::string> data;  // present only for "-"
};

class ProjectConfigInput {
 public:
  // Binds --config to the root command.
  void addConfigFlag(cli::Command& root);

  // The root's pre-run step: reads standard input when --config is "-";
  // ctx (the run's) ends any wait for the project file's bytes.
  Error prepareProjectConfigInput(int inputFd, Context ctx);

  Result<ConfigSourceInput> currentProjectConfigSource();

  // The source's name for messages: "quillhaven.yaml", "stdin (--config -)" or the path.
  std::string projectConfigReference() const;

  // The source in the configuration layer's terms.
  Result<config::ProjectConfigSource> currentConfigSource();

  // Where the warnings of a load go (one per key the schema does not know,
  // once per run).
  void setWarn(std::function<void(const std::string&)> warn) { warn_ = std::move(warn); }

  // Loads, validates and resolves this run's project configuration.
  Result<config::ResolvedConfig> loadProjectConfigForCommand();

  // Writes publish.cloud.appId (and provider cloud) into the project file;
  // standard input gives ErrProjectConfigNotWritable.
  Result<bool> saveProjectAppIDForCommand(const std::string& appID);

  // Fills a missing package.packerVersion in the project file.
  Result<bool> saveProjectPackerVersionIfMissingForCommand(const std::string& version);

 private:
  Error readStdinOnce();
  void warnOfUnknownKeys(const std::vector<config::UnknownKey>& keys);

  std::string path_;
  bool stdinRead_ = false;
  std::string stdinData_;
  int inputFd_ = 0;
  Context context_;
  std::function<void(const std::string&)> warn_;
  std::set<std::string> warnedKeys_;
};

}  // namespace qh::cmd
