/*
 * All lookups end in trimmedText or a type check, so a wrongly typed option reads as if it were
 * not set and raises no error. The path functions build on each other: the project directory is
 * worked out from baseDir first, and other relative options are then taken from it.
 */
#include "plugin/options.h"

#include <nlohmann/json.hpp>

#include "base/path.h"
#include "base/strings.h"

namespace qh::plugin {
namespace {

// Null stands for both missing options and a missing key, so callers need a single test.
const nlohmann::json* option(const std::optional<config::OptionMap>& options, std::string_view key) {
  if (!options) return nullptr;
  const nlohmann::json& object = options->json();
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string trimmedText(const nlohmann::json* value) {
  return value && value->is_string() ? trim(value->get_ref<const std::string&>()) : std::string();
}

}  // namespace

std::string adapterOptionText(const config::ResolvedConfig& config, std::string_view key) {
  return trimmedText(option(config.Source.Options, key));
}

std::string resolveAdapterProjectDir(const config::ResolvedConfig& config, std::string_view baseDir) {
  // With baseDir /w/app, a projectDir of "../py" gives /w/py, and a blank one gives /w/app.
  std::string dir = adapterOptionText(config, "projectDir");
  if (dir.empty()) return std::string(baseDir);
  return path::isAbs(dir) ? dir : path::join(baseDir, dir);
}

std::string adapterResolvedPathOption(const config::ResolvedConfig& config, std::string_view baseDir,
                                      std::string_view key) {
  std::string value = adapterOptionText(config, key);
  if (value.empty()) return "";
  if (path::isAbs(value)) return path::clean(value);
  // Relative to the project directory, not to baseDir: with baseDir /w, projectDir "py" and value
  // "out", the result is /w/py/out.
  return path::join(resolveAdapterProjectDir(config, baseDir), value);
}

bool adapterOptionEnabled(const std::optional<config::OptionMap>& options, std::string_view key) {
  const nlohmann::json* value = option(options, key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) return value->get<int64_t>() != 0;
  if (value->is_number_unsigned()) return value->get<uint64_t>() != 0;
  if (value->is_number_float()) return value->get<double>() != 0;
  if (!value->is_string()) return false;
  // " YES " becomes "yes" and counts as enabled; "0", "off", a blank and any other text do not.
  std::string text = toLower(trimmedText(value));
  return text == "true" || text == "1" || text == "yes" || text == "on";
}

bool keepAdapterWorkspace(const std::optional<config::OptionMap>& options) {
  return adapterOptionEnabled(options, "keepWorkspace") || adapterOptionEnabled(options, "keepStage") ||
         adapterOptionEnabled(options, "keepWorkDir");
}

std::string preparedDefaultText(const config::OptionMap& defaults, std::initializer_list<std::string_view> keys) {
  return preparedDefaultText(defaults.json(), keys);
}

std::string preparedDefaultText(const nlohmann::json& defaults, std::initializer_list<std::string_view> keys) {
  const nlohmann::json* node = &defaults;
  // Goes one level down per key by moving a pointer, without copying the JSON. For {"package":
  // {"name": " App "}} the keys package and name give "App"; package alone ends on an object and
  // gives "".
  for (std::string_view key : keys) {
    if (!node->is_object()) return "";
    auto it = node->find(key);
    if (it == node->end()) return "";
    node = &*it;
  }
  return trimmedText(node);
}

}  // namespace qh::plugin
