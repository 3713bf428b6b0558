/*
 * Turns the --config value into a source the configuration layer can load from or save to. The
 * flag is bound to path_, prepareProjectConfigInput then stores the descriptor and context, and
 * later calls build a fresh source from that state through currentConfigSource. Loading and both
 * kinds of saving share this route, so they agree on which file or input is meant.
 */
#include "cmd/config_input.h"

#include "base/format.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "config/project_edit.h"
#include "config/project_load.h"

namespace qh::cmd {

void ProjectConfigInput::addConfigFlag(cli::Command& root) {
  root.persistentFlags()
      .bindString(&path_, "config", 0, "", "Path to project config file (default: ./quillhaven.yaml, use - for stdin)")
      .namesFile = true;
}

Error ProjectConfigInput::readStdinOnce() {
  auto data = readBoundedStream(inputFd_, "stdin", config::kMaxProjectConfigBytes, context_);
  if (!data.ok()) return errorf("failed to read project config from stdin: %w", data.error());
  // Reached only after a complete read, so a failed one stores no partial data.
  stdinData_ = std::move(*data);
  stdinRead_ = true;
  return Error();
}

Error ProjectConfigInput::prepareProjectConfigInput(int inputFd, Context ctx) {
  stdinRead_ = true;
  stdinData_.clear();
  inputFd_ = inputFd;
  context_ = std::move(ctx);
  // The descriptor and context are set above this point because readStdinOnce uses both.
  if (trim(path_) != "-") return Error();
  return readStdinOnce();
}

Result<ConfigSourceInput> ProjectConfigInput::currentProjectConfigSource() {
  std::string trimmed = trim(path_);
  if (trimmed.empty()) return ConfigSourceInput{};
  if (trimmed != "-") return ConfigSourceInput{trimmed, std::nullopt};
  if (!stdinRead_) {
    if (Error e = readStdinOnce()) return e;
  }
  return ConfigSourceInput{"-", stdinData_};
}

std::string ProjectConfigInput::projectConfigReference() const {
  std::string trimmed = trim(path_);
  if (trimmed.empty()) return "quillhaven.yaml";
  if (trimmed == "-") return "stdin (--config -)";
  return trimmed;
}

Result<config::ProjectConfigSource> ProjectConfigInput::currentConfigSource() {
  auto input = currentProjectConfigSource();
  if (!input.ok()) return input.error();
  return config::ProjectConfigSource{input->path, input->data, context_};
}

Result<config::ResolvedConfig> ProjectConfigInput::loadProjectConfigForCommand() {
  auto source = currentConfigSource();
  if (!source.ok()) return source.error();
  std::vector<config::UnknownKey> unknownKeys;
  auto loaded = config::loadProjectConfigFromSource(*source, &unknownKeys);
  // Runs before the result is looked at, so unknown keys found by a load that then fails are still
  // reported.
  warnOfUnknownKeys(unknownKeys);
  return loaded;
}

void ProjectConfigInput::warnOfUnknownKeys(const std::vector<config::UnknownKey>& keys) {
  for (const auto& key : keys) {
    // The order matters: with no warn_ set, the key is not recorded and can still be reported once
    // one is. After that, insert fails for a path already seen, so two loads of the same file warn
    // once.
    if (!warn_ || !warnedKeys_.insert(key.path).second) continue;
    warn_(config::describeUnknownKey(key));
  }
}

Result<bool> ProjectConfigInput::saveProjectAppIDForCommand(const std::string& appID) {
  auto source = currentConfigSource();
  if (!source.ok()) return source.error();
  return config::saveProjectAppID(*source, appID);
}

Result<bool> ProjectConfigInput::saveProjectPackerVersionIfMissingForCommand(const std::string& version) {
  auto source = currentConfigSource();
  if (!source.ok()) return source.error();
  return config::saveProjectPackerVersionIfMissingToSource(*source, version);
}

}  // namespace qh::cmd
