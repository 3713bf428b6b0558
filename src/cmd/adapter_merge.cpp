/*
 * Merges a plugin's answer into the JSON context of a project and returns it as a JSON value or as
 * text. The context is built first, then blank fields are filled level by level from the project,
 * publish and package defaults, and the source section is put in last. Project-level values are
 * settled before package-level ones because the merged app ID is handed on to the platform
 * sections. The first bad path or missing source field ends the merge with an error, so a caller
 * gets a whole project or none.
 */
#include "cmd/adapter_merge.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/path.h"
#include "base/strings.h"
#include "cmd/adapter_context.h"
#include "cmd/adapter_options.h"

namespace qh::cmd {
namespace {

using nlohmann::json;

// A missing key and a value that is not a string both read as "", so callers treat either as a
// blank to be filled.
std::string textAt(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? trim(it->get_ref<const std::string&>()) : std::string();
}

// Lexically at or below dir (strictly below unless allowEqual).
bool isInside(std::string_view dir, std::string_view target, bool allowEqual) {
  bool ok = false;
  std::string rel = path::rel(dir, target, &ok);
  // The slash in "../" matters: from /p, the target /p/..cache gives "..cache" and counts as
  // inside, while /q gives "../q" and does not.
  if (!ok || rel == ".." || rel.starts_with("../")) return false;
  return allowEqual || rel != ".";
}

// A path the plugin named, relative to the folder it ran in.
std::string pluginPath(std::string_view value, std::string_view projectDir) {
  // An absolute path is accepted here and only cleaned; the callers hold the result against the
  // project directory or the root with isInside.
  return path::isAbs(value) ? path::clean(value) : path::join(projectDir, value);
}

// The first default icon, resolved like every plugin path; "" when none.
Result<std::string> defaultIcon(const PluginPrepareResult& result, std::string_view projectDir,
                                std::initializer_list<std::initializer_list<std::string_view>> candidates) {
  // Candidates are tried in the order given and the first one with text decides. If that one lies
  // outside the project the result is an error, not a move to the next candidate.
  for (auto keys : candidates) {
    std::string icon = preparedDefaultText(result.Defaults, keys);
    if (icon.empty()) continue;
    std::string resolved = pluginPath(icon, projectDir);
    // Passing false refuses an icon that resolves to the project directory itself, such as ".".
    if (!isInside(projectDir, resolved, false))
      return errorf("plugin default icon must stay inside the project directory %s: %s", projectDir, icon);
    return resolved;
  }
  return std::string();
}

// An icon the project already has ends the work before the plugin's icon is looked at, so a plugin
// icon outside the project is an error only when it would be used.
Error fillIcon(json& object, const PluginPrepareResult& result, std::string_view projectDir,
               std::initializer_list<std::initializer_list<std::string_view>> candidates) {
  if (!textAt(object, "icon").empty()) return {};
  auto icon = defaultIcon(result, projectDir, candidates);
  if (!icon.ok()) return icon.error();
  setOptionalText(object, "icon", *icon);
  return {};
}

json& childObject(json& parent, const char* key) {
  // operator[] adds a null entry for a missing key, which then becomes an empty object. Callers
  // pair this with dropIfEmpty so that an unused section does not stay in the result.
  json& child = parent[key];
  if (!child.is_object()) child = json::object();
  return child;
}

// Erasing ends the life of the reference that childObject returned, so this must come after the
// last use of that section.
void dropIfEmpty(json& parent, const char* key) {
  auto it = parent.find(key);
  if (it != parent.end() && it->empty()) parent.erase(it);
}

// Fills only platform sections that are already objects and does not create one. An ID set in the
// section itself beats the merged app ID.
void applyPlatformPackageDefaults(json& package, std::string_view appID) {
  if (isBlank(appID)) return;
  if (auto w = package.find("windows"); w != package.end() && w->is_object())
    setOptionalText(*w, "appId", firstNonBlank({textAt(*w, "appId"), appID}));
  if (auto d = package.find("darwin"); d != package.end() && d->is_object())
    setOptionalText(*d, "bundleId", firstNonBlank({textAt(*d, "bundleId"), appID}));
}

Result<std::vector<std::string>> normalizePreparedSourceFiles(const std::vector<std::string>& projectFiles,
                                                              const std::vector<std::string>& pluginFiles) {
  // The patterns come wholly from one side and are not mixed. The choice looks at the untrimmed
  // list, so a project list holding only " " is still chosen and ends in the error below.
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
  // A blank type passes as native, and the result spells out "native" in either case.
  if (!type.empty() && type != "native") return errorf("plugin source.type must be %s", "native");
  std::string root = trim(source.Root);
  if (root.empty()) return errorf("plugin source.root is required");
  std::string executable = trim(source.Executable);
  if (executable.empty()) return errorf("plugin source.executable is required");
  auto files = normalizePreparedSourceFiles(config.Source.Files, source.Files);
  if (!files.ok()) return files.error();

  std::string projectDir = resolveAdapterProjectDir(config, baseDir);
  std::string rootPath = pluginPath(root, projectDir);
  // The root may be the project directory itself, hence true here; the executable below must be
  // strictly under the root.
  if (!isInside(projectDir, rootPath, true))
    return errorf("plugin source.root must stay inside the project directory %s: %s", projectDir, root);
  // The executable is resolved against the project directory, not the root. With project /p and
  // root "dist", "dist/app" becomes /p/dist/app and passes, while "app" becomes /p/app and is
  // refused.
  std::string executablePath = pluginPath(executable, projectDir);
  if (!isInside(rootPath, executablePath, false))
    return errorf("plugin source.executable must stay inside source.root %s: %s", rootPath, executable);
  return json{{"type", "native"}, {"root", rootPath}, {"executable", executablePath}, {"files", *files}};
}

Result<json> buildPreparedAdapterProject(const config::ResolvedConfig* config, std::string_view baseDir,
                                         const PluginPrepareResult& result) {
  // Stands in for a null config so that the helpers taking a reference have one to read. It is
  // static, so the reference c stays valid and no config is copied.
  static const config::ResolvedConfig kNoConfig;
  const config::ResolvedConfig& c = config ? *config : kNoConfig;
  const config::OptionMap& defaults = result.Defaults;
  const std::string projectDir = resolveAdapterProjectDir(c, baseDir);
  json project = buildAdapterPluginContext(config, baseDir);

  // Kept in a variable because the platform package sections further down take the same merged ID.
  const std::string appID = firstNonBlank({textAt(project, "appId"), preparedDefaultText(defaults, {"appId"})});
  setOptionalText(project, "appId", appID);
  setOptionalText(project, "productName",
                  firstNonBlank({textAt(project, "productName"), preparedDefaultText(defaults, {"productName"}),
                                 preparedDefaultText(defaults, {"package", "name"})}));
  // The project looks for its own icon key first and the package below looks for package.icon
  // first. A plugin that names just one of the two therefore fills both places.
  if (Error err = fillIcon(project, result, projectDir, {{"icon"}, {"package", "icon"}})) return err;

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
  if (Error err = fillIcon(package, result, projectDir, {{"package", "icon"}, {"icon"}})) return err;
  setOptionalText(package, "publisher",
                  firstNonBlank({textAt(package, "publisher"), preparedDefaultText(defaults, {"package", "publisher"})}));
  applyPlatformPackageDefaults(package, appID);
  dropIfEmpty(project, "package");

  auto source = buildPreparedSourceConfig(c, baseDir, result.Source);
  if (!source.ok()) return source.error();
  // Replaces whatever source section the context brought along; the new one is built from the
  // config and the plugin's answer, not from the project JSON.
  project["source"] = std::move(*source);
  return project;
}

Result<std::string> buildPreparedAdapterProjectData(const config::ResolvedConfig* config, std::string_view baseDir,
                                                    const PluginPrepareResult& result) {
  auto project = buildPreparedAdapterProject(config, baseDir, result);
  if (!project.ok()) return project.error();
  std::string data;
  try {
    // The namespace is spelled out because plain json means the nlohmann class here. An exception
    // from encoding is turned into an error result like the other failures.
    data = qh::json::encode(*project, 0);
  } catch (const std::exception& e) {
    return errorf("failed to encode prepared project: %w", newError(e.what()));
  }
  return trim(data);
}

}  // namespace qh::cmd
