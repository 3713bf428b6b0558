/*
 * Builds the project JSON that follows a plugin's prepare step. It starts from the plugin context
 * of the project, fills the top level, then publish, then package, and finally replaces the source
 * section. Each text is chosen by firstNonBlank with the project's value listed ahead of the
 * plugin's default, so the order inside those lists is what lets the project win. An error in the
 * source section fails the whole build, and no partly filled project is returned.
 */
#include "plugin/merge.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/path.h"
#include "base/strings.h"
#include "plugin/options.h"
#include "plugin/project_context.h"

namespace qh::plugin {
namespace {

using nlohmann::json;

// A missing key and a value that is not a text both read as "", so the callers treat either as a
// blank to be filled.
std::string textAt(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? trim(it->get_ref<const std::string&>()) : std::string();
}

// A path the plugin named, relative to the folder it ran in.
std::string pluginPath(std::string_view value, std::string_view projectDir) {
  // For projectDir /w/app, "dist/app" becomes /w/app/dist/app, while an absolute path keeps its
  // place.
  return path::isAbs(value) ? path::clean(value) : path::join(projectDir, value);
}

// The first default icon, taken like every plugin path; "" when none.
std::string defaultIcon(const PluginPrepareResult& result, std::string_view projectDir,
                        std::initializer_list<std::initializer_list<std::string_view>> candidates) {
  // Each candidate is a key path into the defaults, tried in order; {"package", "icon"} means
  // defaults.package.icon.
  for (auto keys : candidates) {
    std::string icon = preparedDefaultText(result.Defaults, keys);
    if (!icon.empty()) return pluginPath(icon, projectDir);
  }
  return std::string();
}

void fillIcon(json& object, const PluginPrepareResult& result, std::string_view projectDir,
              std::initializer_list<std::initializer_list<std::string_view>> candidates) {
  // Only the plugin's icon is turned into a path here. An icon the project already has is left
  // exactly as written.
  if (textAt(object, "icon").empty()) setOptionalText(object, "icon", defaultIcon(result, projectDir, candidates));
}

// Makes sure there is an object to write into: operator[] adds a missing key as null, and null or
// any other type is then replaced by {}. The reference points into parent and is valid only until
// that key is erased.
json& childObject(json& parent, const char* key) {
  json& child = parent[key];
  if (!child.is_object()) child = json::object();
  return child;
}

// Takes back the empty object childObject may have added, so a section without values does not
// show up in the result. References to the section must not be used after this.
void dropIfEmpty(json& parent, const char* key) {
  auto it = parent.find(key);
  if (it != parent.end() && it->empty()) parent.erase(it);
}

// Passes the application id on to the windows and darwin sections as appId and bundleId. Sections
// that do not exist are not created, and an id set in the section itself comes first.
void applyPlatformPackageDefaults(json& package, std::string_view appID) {
  if (isBlank(appID)) return;
  if (auto w = package.find("windows"); w != package.end() && w->is_object())
    setOptionalText(*w, "appId", firstNonBlank({textAt(*w, "appId"), appID}));
  if (auto d = package.find("darwin"); d != package.end() && d->is_object())
    setOptionalText(*d, "bundleId", firstNonBlank({textAt(*d, "bundleId"), appID}));
}

Result<std::vector<std::string>> normalizePreparedSourceFiles(const std::vector<std::string>& projectFiles,
                                                              const std::vector<std::string>& pluginFiles) {
  // One list is chosen as a whole; the two are not mixed. The choice is made before blanks are
  // dropped, so a project list of only " " ends in the error below and does not fall back to the
  // plugin's patterns.
  const std::vector<std::string>& chosen = projectFiles.empty() ? pluginFiles : projectFiles;
  std::vector<std::string> files;
  for (const std::string& pattern : chosen) {
    std::string p = trim(pattern);
    if (!p.empty()) files.push_back(std::move(p));
  }
  if (files.empty()) return errorf("plugin source.files must contain at least one pattern");
  return files;
}

}  // namespace

Result<json> buildPreparedSourceConfig(const config::ResolvedConfig& config, std::string_view baseDir,
                                       const PluginPreparedSource& source) {
  std::string type = trim(source.Type);
  // A blank type is accepted and means native.
  if (!type.empty() && type != "native") return errorf("plugin source.type must be %s", "native");
  std::string root = trim(source.Root);
  if (root.empty()) return errorf("plugin source.root is required");
  std::string executable = trim(source.Executable);
  if (executable.empty()) return errorf("plugin source.executable is required");
  auto files = normalizePreparedSourceFiles(config.Source.Files, source.Files);
  if (!files.ok()) return files.error();

  std::string projectDir = resolveAdapterProjectDir(config, baseDir);
  // A list of pairs that each start with a text becomes a JSON object, and the vector of patterns
  // becomes an array.
  return json{{"type", "native"},
              {"root", pluginPath(root, projectDir)},
              {"executable", pluginPath(executable, projectDir)},
              {"files", *files}};
}

Result<json> buildPreparedAdapterProject(const config::ResolvedConfig* config, std::string_view baseDir,
                                         const PluginPrepareResult& result) {
  // Stands in for a null config, so the helpers that take a reference still work. The context
  // builder below gets the original pointer.
  static const config::ResolvedConfig kNoConfig;
  const config::ResolvedConfig& c = config ? *config : kNoConfig;
  const config::OptionMap& defaults = result.Defaults;
  const std::string projectDir = resolveAdapterProjectDir(c, baseDir);
  json project = buildAdapterPluginContext(config, baseDir);

  // Kept in a variable because the platform sections need the merged id later: a project without
  // an appId passes the plugin's one on to them too.
  const std::string appID = firstNonBlank({textAt(project, "appId"), preparedDefaultText(defaults, {"appId"})});
  setOptionalText(project, "appId", appID);
  setOptionalText(project, "productName",
                  firstNonBlank({textAt(project, "productName"), preparedDefaultText(defaults, {"productName"}),
                                 preparedDefaultText(defaults, {"package", "name"})}));
  // The top level prefers the general default icon and the package section the package one, each
  // with the other as second choice.
  fillIcon(project, result, projectDir, {{"icon"}, {"package", "icon"}});

  // publish and package are references into project. Each is filled completely before its
  // dropIfEmpty call, which may erase what it refers to.
  json& publish = childObject(project, "publish");
  setOptionalText(publish, "appId",
                  firstNonBlank({textAt(publish, "appId"), preparedDefaultText(defaults, {"publish", "appId"})}));
  dropIfEmpty(project, "publish");

  json& package = childObject(project, "package");
  setOptionalText(package, "name",
                  firstNonBlank({textAt(package, "name"), preparedDefaultText(defaults, {"package", "name"})}));
  setOptionalText(package, "shortDescription",
                  firstNonBlank({textAt(package, "shortDescription"),
                                 preparedDefaultText(defaults, {"package", "shortDescription"})}));
  fillIcon(package, result, projectDir, {{"package", "icon"}, {"icon"}});
  setOptionalText(
      package, "publisher",
      firstNonBlank({textAt(package, "publisher"), preparedDefaultText(defaults, {"package", "publisher"})}));
  applyPlatformPackageDefaults(package, appID);
  dropIfEmpty(project, "package");

  auto source = buildPreparedSourceConfig(c, baseDir, result.Source);
  if (!source.ok()) return source.error();
  // Replaces any source the context had; the adapter source has done its work once the plugin has
  // answered.
  project["source"] = std::move(*source);
  return project;
}

Result<std::string> buildPreparedAdapterProjectData(const config::ResolvedConfig* config, std::string_view baseDir,
                                                    const PluginPrepareResult& result) {
  auto project = buildPreparedAdapterProject(config, baseDir, result);
  if (!project.ok()) return project.error();
  std::string data;
  try {
    // The full name is needed, since json alone means the nlohmann type here. An exception from
    // encoding is turned into an Error, as callers of this function expect a Result.
    data = qh::json::encode(*project, 0);
  } catch (const std::exception& e) {
    return errorf("failed to encode prepared project: %w", newError(e.what()));
  }
  return trim(data);
}

}  // namespace qh::plugin
