/*
 * Carries a resolved project through an adapter plugin and hands back the project that the rest of
 * the command works on. Three thin entry points feed one dispatch and differ only in the request
 * name and the debug flag. The dispatch finds the base directory, builds the plugin input, resets
 * the workspace, runs the plugin, merges its result into project data and loads that data as a
 * project again. Once the workspace exists, a failure has to clean it up before returning. On
 * success that duty passes to the caller through Cleanup.
 */
#include "plugin/prepare.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/whole_file.h"
#include "config/project_load.h"
#include "plugin/invoke.h"
#include "plugin/merge.h"
#include "plugin/options.h"
#include "plugin/project_context.h"
#include "plugin/request_config.h"
#include "plugin/workspace.h"

namespace qh::plugin {
namespace {

// Options the tool itself reads after the run; the plugin never sees them.
constexpr const char* kToolOptions[] = {"version",     "outputDir",   "appUrl", "licensePath",
                                        "desktopIcon", "description", "channel"};

// getcwd fails when the path and its terminating null do not fit into the buffer, so a very deep
// directory comes back as an error and is never cut short.
Result<std::string> currentDirectory() {
  char buffer[4096];
  if (!::getcwd(buffer, sizeof buffer)) return pathError("getcwd", "", errno);
  return std::string(buffer);
}

Result<std::string> workingDirectoryForConfig() {
  auto cwd = currentDirectory();
  if (!cwd.ok()) return errorf("failed to get current directory: %w", cwd.error());
  return cwd;
}

// The bytes read are dropped: the call only proves that the file can still be read, so that an
// unreadable one stops the command early.
Error readAdapterConfig(const std::string& file) {
  auto data = readWholeFile(file);
  if (!data.ok()) return errorf("failed to read adapter config %s: %w", file, data.error());
  return {};
}

// The folder relative project paths are taken in: that of the project file,
// or the working directory for standard input and the default file.
Result<std::string> readAdapterConfigSource(const config::ProjectConfigSource& source) {
  // Trimming comes first, so " - " still means standard input and a path made of blanks means the
  // default file.
  std::string configPath = trim(source.Path);
  if (configPath == "-") {
    auto cwd = workingDirectoryForConfig();
    if (!cwd.ok()) return cwd.error();
    if (!source.Data) return errorf("stdin config data is unavailable");
    return *cwd;
  }
  if (configPath.empty()) {
    auto cwd = workingDirectoryForConfig();
    if (!cwd.ok()) return cwd.error();
    if (Error err = readAdapterConfig(path::join(*cwd, config::kDefaultProjectConfigFile))) return err;
    return *cwd;
  }
  std::string file = path::clean(configPath);
  if (!path::isAbs(file)) {
    // Calls currentDirectory directly so that the error can name the config path. For
    // "conf/app.json" started in /work, file becomes /work/conf/app.json and the function returns
    // /work/conf.
    auto cwd = currentDirectory();
    if (!cwd.ok()) return errorf("failed to resolve config path %s: %w", configPath, cwd.error());
    file = path::join(*cwd, file);
  }
  if (Error err = readAdapterConfig(file)) return err;
  return path::dir(file);
}

// Leaves projectDir and workspaceDir empty; the dispatch fills both once the workspace has been
// prepared.
PluginStdioInput prepareAdapterPluginInput(const config::ResolvedConfig& config, std::string_view baseDir,
                                           const std::string& version, bool debug) {
  nlohmann::json options =
      config.Source.Options ? cloneAdapterValue(config.Source.Options->json()) : nlohmann::json::object();
  for (const char* key : kToolOptions) options.erase(key);
  // With debug false the key is left alone, so a "debug" written in the project's own options
  // still reaches the plugin.
  if (debug) options["debug"] = true;
  PluginStdioInput input;
  input.options = config::OptionMap(options);
  input.config = config::OptionMap(buildAdapterPluginConfig(&config, baseDir));
  // The caller's version wins and a blank one falls back to the project's option. That is read
  // from config, because "version" has just been erased from the copied options.
  input.version = firstNonBlank({version, adapterOptionText(config, "version")});
  return input;
}

// The dispatch shared by the three commands.
Result<PreparedAdapterSource> prepareAdapterCommand(const Context& ctx, std::string_view command,
                                                    const config::ProjectConfigSource& source, util::Output* out,
                                                    const config::ResolvedConfig* config, const std::string& version,
                                                    bool debug) {
  // These checks and the config read come before the workspace step, which empties an existing
  // workspace: a missing plugin name or an unreadable file leaves the earlier contents in place.
  if (!config) return errorf("adapter dispatch requires project config");
  const std::string pluginID = trim(config->Source.Plugin);
  if (pluginID.empty()) return errorf("project config is missing required field: source.plugin");
  auto baseDir = readAdapterConfigSource(source);
  if (!baseDir.ok()) return baseDir.error();

  PluginStdioInput input = prepareAdapterPluginInput(*config, *baseDir, version, debug);
  std::string projectDir = resolveAdapterProjectDir(*config, *baseDir);
  auto workspace = prepareAdapterWorkspace(projectDir, keepAdapterWorkspace(config->Source.Options), out);
  if (!workspace.ok()) return workspace.error();
  input.projectDir = projectDir;
  input.workspaceDir = workspace->dir;

  auto run = runAdapterPlugin(ctx, pluginID, input, command, PluginSearch::fromProcess(), out);
  // A failed run holds an error and no value, so there is no run->cleanup to call here, only the
  // workspace's.
  if (!run.ok()) {
    workspace->cleanup();
    return run.error();
  }
  // From here on both the run and the workspace have something to release; later failures return
  // through this helper so that neither is forgotten.
  auto failAfterRun = [&](Error err) {
    workspace->cleanup();
    run->cleanup();
    return err;
  };
  auto data = buildPreparedAdapterProjectData(config, *baseDir, run->result);
  if (!data.ok()) return failAfterRun(errorf("failed to prepare plugin project for %s: %w", pluginID, data.error()));
  // The merged project exists only in memory, so it is passed the way standard input is, as data
  // under the path "-".
  auto prepared = config::loadProjectConfigFromSource(config::ProjectConfigSource{"-", *data});
  if (!prepared.ok())
    return failAfterRun(errorf("failed to load prepared project from plugin %s: %w", pluginID, prepared.error()));

  PreparedAdapterSource result;
  result.Config = std::move(*prepared);
  result.OriginalConfig = *config;
  result.BaseDir = *baseDir;
  result.Result = run->result;
  // The closure stores its own copies of both functions, since run and workspace end with this
  // call. The workspace function can hold the out pointer, so the printer must outlive the call to
  // Cleanup.
  result.Cleanup = [pluginCleanup = run->cleanup, workspaceCleanup = workspace->cleanup] {
    pluginCleanup();
    workspaceCleanup();
  };
  return result;
}

}  // namespace

Result<PreparedAdapterSource> prepareAdapterPackage(const Context& ctx, const config::ProjectConfigSource& source,
                                                    util::Output* out, const config::ResolvedConfig* config,
                                                    const std::string& version, bool debug) {
  return prepareAdapterCommand(ctx, "prepare-package", source, out, config, trim(version), debug);
}

// Sends the same request name as package, but passes false for debug, so only the project's own
// options can turn it on.
Result<PreparedAdapterSource> prepareAdapterPrepare(const Context& ctx, const config::ProjectConfigSource& source,
                                                    util::Output* out, const config::ResolvedConfig* config,
                                                    const std::string& version) {
  return prepareAdapterCommand(ctx, "prepare-package", source, out, config, trim(version), false);
}

Result<PreparedAdapterSource> prepareAdapterPublish(const Context& ctx, const config::ProjectConfigSource& source,
                                                    util::Output* out, const config::ResolvedConfig* config,
                                                    const std::string& version, bool debug) {
  return prepareAdapterCommand(ctx, "prepare-publish", source, out, config, trim(version), debug);
}

}  // namespace qh::plugin
