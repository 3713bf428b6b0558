/*
 * Publishes by running a configured shell command that learns about the build through environment
 * variables. buildGenericPublishEnv makes the variable map, with artifactVariable choosing the
 * variable for each file by its ending; runGenericPublishCommand copies the map into a process
 * spec, runs it and turns the outcome into an Error.
 */
#include "provider/generic.h"

#include "base/format.h"
#include "base/path.h"
#include "base/process.h"
#include "base/strings.h"
#include "config/project_defaults.h"

namespace qh::provider {
namespace {

// The variable an artifact fills, by the lower-cased end of its name.
const char* artifactVariable(const std::string& name) {
  // Lower-casing makes the match ignore case: "App.BIN" gives QH_UPDATE_PATH. A name with none of
  // these endings, such as "App.zip", counts as the setup file.
  std::string lower = toLower(name);
  if (lower.ends_with(".bin")) return "QH_UPDATE_PATH";
  if (lower.ends_with(".json")) return "QH_MANIFEST_PATH";
  if (lower.ends_with(".yml") || lower.ends_with(".yaml")) return "QH_LATEST_PATH";
  return "QH_SETUP_PATH";
}

}  // namespace

std::map<std::string, std::string> buildGenericPublishEnv(const config::ResolvedConfig& config,
                                                          const std::string& version, const std::string& description,
                                                          const std::vector<LocalPublishArtifact>& artifacts,
                                                          const std::string& feedPath) {
  std::map<std::string, std::string> env = {
      {"QH_PUBLISH_PROVIDER", trim(config.Publish.Provider)},
      {"QH_VERSION", trim(version)},
      {"QH_DESCRIPTION", trim(description)},
      {"QH_PUBLISH_URL", trim(config.Publish.Generic.URL)},
      {"QH_FEED_URL", config::resolvePublishLatestURL(config)},
  };
  for (const LocalPublishArtifact& artifact : artifacts) env[artifactVariable(artifact.Name)] = artifact.Path;
  if (!feedPath.empty()) {
    env["QH_PUBLISH_DIR"] = path::dir(feedPath);
    // Must stay after the loop, or a ".yml" artifact would take the place of the feed path.
    env["QH_LATEST_PATH"] = feedPath;
  }
  return env;
}

Error runGenericPublishCommand(const Context& ctx, util::Output* output, const config::ResolvedConfig& config,
                               const std::string& version, const std::string& description, const std::string& feedPath,
                               const std::vector<LocalPublishArtifact>& artifacts) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", trim(config.Publish.Generic.Command)};
  for (auto& [name, value] : buildGenericPublishEnv(config, version, description, artifacts, feedPath)) {
    spec.env.emplace_back(name, value);
  }
  spec.output = OutputMode::Combined;
  Result<ProcessResult> run = runProcess(ctx, spec);
  // The echo comes before the outcome is judged, so a failing command's own messages appear ahead
  // of the returned error. A run without a result has no output to show, and runError below
  // reports it.
  if (run.ok() && output) {
    std::string shown = trim(run->output);
    if (!shown.empty()) output->info(shown);
  }
  if (Error err = runError(run)) return errorf("generic publish command failed: %w", err);
  return Error();
}

}  // namespace qh::provider
