#include "config/project_edit.h"

#include <sys/stat.h>

#include <set>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/yaml_parse.h"
#include "base/yaml_splice.h"
#include "config/errors.h"
#include "config/project_decode.h"
#include "config/project_yaml_edit.h"

namespace qh::config {
namespace {

using nlohmann::json;

Error formatError(std::string_view what) { return errorf("invalid project config format: %s", what); }

Result<yaml::Document> parseYAMLForEdit(const WritableProjectConfigFile& file) {
  auto doc = yaml::parseFirstDocument(file.data);
  if (!doc.ok()) return errorf("failed to parse project config file %s: %w", file.path, doc.error());
  if (!doc->root || !doc->root->isMapping()) return formatError("root node must be a mapping");
  return doc;
}

// A key that is no scalar, as text that only keys of the same content
// share. Lengths in place of escapes write each node once, however deep
// keys nest inside keys; the leading byte never occurs in UTF-8 text, so no
// scalar key reads the same.
void appendKeyText(const yaml::Node& raw, std::string& out) {
  const yaml::Node& node = yaml::resolve(raw);
  if (node.isScalar()) {
    if (yaml::isNull(node)) {
      out += '~';
    } else {
      out += std::to_string(node.value.size()) + ':' + node.value;
    }
    return;
  }
  if (node.isSequence()) {
    out += '[';
    for (const auto& item : node.items) appendKeyText(*item, out);
    out += ']';
    return;
  }
  out += '{';
  std::set<std::string> seen;
  for (const auto& [k, v] : node.pairs) {
    std::string key;
    appendKeyText(*k, key);
    if (!seen.insert(key).second) continue;
    out += key;
    appendKeyText(*v, out);
  }
  out += '}';
}

std::string keyText(const yaml::Node& key) {
  if (yaml::resolve(key).isScalar()) return yaml::resolve(key).value;
  std::string text = "\xff";
  appendKeyText(key, text);
  return text;
}

// The document's content without layout: mappings, lists and scalar texts.
json contentOf(const yaml::Node& raw) {
  const yaml::Node& node = yaml::resolve(raw);
  if (node.isScalar()) return yaml::isNull(node) ? json(nullptr) : json(node.value);
  if (node.isSequence()) {
    json items = json::array();
    for (const auto& item : node.items) items.push_back(contentOf(*item));
    return items;
  }
  json members = json::object();
  for (const auto& [k, v] : node.pairs) {
    std::string key = keyText(*k);
    if (!members.contains(key)) members[key] = contentOf(*v);
  }
  return members;
}

struct Expectation {
  std::vector<std::string> keys;
  std::string value;
};

// The first place, as a dotted key path, where two contents differ; empty
// when they are equal.
std::string firstDifference(const json& a, const json& b, const std::string& at) {
  if (a == b) return "";
  if (a.is_object() && b.is_object()) {
    for (const auto& [key, value] : a.items()) {
      std::string path = at.empty() ? key : at + "." + key;
      if (!b.contains(key)) return path;
      std::string found = firstDifference(value, b.at(key), path);
      if (!found.empty()) return found;
    }
    for (const auto& [key, value] : b.items())
      if (!a.contains(key)) return at.empty() ? key : at + "." + key;
  }
  if (a.is_array() && b.is_array() && a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i) {
      std::string found = firstDifference(a[i], b[i], format("%s[%d]", at, i));
      if (!found.empty()) return found;
    }
  }
  return at.empty() ? "the document" : at;
}

// The edited text must read back as the original content with exactly the
// new values set; a text that would not is never written. The error names
// the first key that would change besides them: one that takes its value
// from an edited key through a YAML anchor.
Error checkReadsBackAsIntended(std::string_view original, std::string_view edited,
                               const std::vector<Expectation>& changes) {
  auto before = yaml::parseFirstDocument(original);
  auto after = yaml::parseFirstDocument(edited);
  if (!before.ok() || !after.ok() || !before->root || !after->root)
    return newError("the edited text would not read back as the original with the new value");
  json expected = contentOf(*before->root);
  for (const auto& change : changes) {
    json* at = &expected;
    for (const auto& key : change.keys) {
      if (!at->is_object()) *at = json::object();
      at = &(*at)[key];
    }
    *at = change.value;
  }
  std::string changed = firstDifference(contentOf(*after->root), expected, "");
  if (changed.empty()) return Error();
  return errorf(
      "the edit would also change %s, which shares its value with the edited key through a YAML anchor; give %s a "
      "value of its own, or make the change by hand",
      changed, changed);
}

// A file that every loading command refuses is not edited either.
Error checkLoads(const WritableProjectConfigFile& file) {
  auto loaded = file.format == "json" ? decodeProjectJSON(file.data) : decodeProjectYAML(file.data);
  if (!loaded.ok()) return errorf("failed to parse project config file %s: %w", file.path, loaded.error());
  return Error();
}

Error writeYAML(const WritableProjectConfigFile& file, const yaml::Document& doc,
                const std::vector<Expectation>& changes, FileOps& ops) {
  if (Error err = checkLoads(file)) return err;
  auto bytes = encodeProjectYAML(file.data, doc);
  if (!bytes.ok()) return bytes.error();
  if (Error err = checkReadsBackAsIntended(file.data, *bytes, changes))
    return errorf("failed to serialize project config file: %w", err);
  if (Error err = replaceFileContents(file.path, *bytes, file.permissions, ops))
    return errorf("failed to write project config file %s: %w", file.path, err);
  return Error();
}

// Sets the key's value, or inserts the pair before anchorKey.
void setYAMLValue(const yaml::NodePtr& mapping, std::string_view anchorKey, std::string_view key,
                  std::string_view value) {
  if (yaml::NodePtr existing = yaml::findValue(*mapping, key)) {
    yaml::setStringValue(*existing, std::string(value));
  } else {
    insertYAMLMappingKVBefore(mapping, anchorKey, key, value);
  }
}

Result<bool> saveAppIDYAML(const WritableProjectConfigFile& file, const std::string& id, FileOps& ops) {
  auto doc = parseYAMLForEdit(file);
  if (!doc.ok()) return doc.error();
  yaml::NodePtr publish = ensureYAMLPublishMapping(doc->root, "package");
  if (!publish) return formatError("publish node is not a mapping");
  setYAMLValue(publish, "cloud", "provider", "cloud");
  yaml::NodePtr cloud = ensureYAMLMappingValue(publish, "", "cloud");
  if (!cloud) return formatError("publish.cloud node is not a mapping");
  if (yamlValueText(yaml::findValue(*cloud, "appId")) == id) return false;
  setYAMLValue(cloud, "", "appId", id);
  if (Error err = writeYAML(file, *doc, {{{"publish", "provider"}, "cloud"}, {{"publish", "cloud", "appId"}, id}}, ops))
    return err;
  return true;
}

Result<bool> savePackerVersionYAML(const WritableProjectConfigFile& file, const std::string& version, FileOps& ops) {
  auto doc = parseYAMLForEdit(file);
  if (!doc.ok()) return doc.error();
  yaml::NodePtr package = ensureYAMLMappingValue(doc->root, "publish", "package");
  if (!package) return formatError("package node is not a mapping");
  // A null value ("~", "null") is as blank as an empty one.
  if (!yamlValueText(yaml::findValue(*package, "packerVersion")).empty()) return false;
  setYAMLValue(package, "target", "packerVersion", version);
  if (Error err = writeYAML(file, *doc, {{{"package", "packerVersion"}, version}}, ops)) return err;
  return true;
}

// A member as text: a string unchanged, another value in its JSON form.
std::string jsonText(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : qh::json::encode(*it, 0);
}

Result<bool> saveJSONMember(const WritableProjectConfigFile& file, std::string_view section, std::string_view key,
                            const std::string& value, bool onlyWhenBlank, FileOps& ops) {
  auto object = decodeProjectJSONConfig(file.path, file.data);
  if (!object.ok()) return object.error();
  auto target = section == "publish" ? ensureJSONPublishMapValue(*object) : ensureJSONMapValue(*object, section);
  if (!target.ok()) return target.error();
  if (section == "publish") {
    (**target)["provider"] = "cloud";
    target = ensureJSONMapValue(**target, "cloud");
    if (!target.ok()) return target.error();
  }
  std::string current = trim(jsonText(**target, key));
  if (onlyWhenBlank ? !current.empty() : current == value) return false;
  (**target)[std::string(key)] = value;
  if (Error err = checkLoads(file)) return err;
  if (Error err = writeProjectJSON(file.path, *object, file.permissions, ops)) return err;
  return true;
}

}  // namespace

Result<WritableProjectConfigFile> readWritableProjectConfigFile(const ProjectConfigSource& source) {
  std::string name = source.displayName();
  if (source.isStdin())
    return errorf("%w: %s; pass --config <path> to persist changes", ErrProjectConfigNotWritable, name);
  auto path = source.resolvedPath();
  if (!path.ok()) return path.error();
  auto data = readProjectConfigFile(*path, name, source.WaitContext);
  if (!data.ok()) return data.error();
  WritableProjectConfigFile file;
  file.path = *path;
  file.data = std::move(*data);
  struct stat st {};
  if (stat(file.path.c_str(), &st) == 0) file.permissions = st.st_mode & 0777;
  file.format = detectProjectConfigFormat(file.path, file.data);
  return file;
}

Result<bool> saveProjectAppID(const ProjectConfigSource& source, std::string_view appID) {
  FileOps system;
  return saveProjectAppID(source, appID, system);
}

Result<bool> saveProjectAppID(const ProjectConfigSource& source, std::string_view appID, FileOps& ops) {
  std::string id = trim(appID);
  if (id.empty()) return false;
  auto file = readWritableProjectConfigFile(source);
  if (!file.ok()) return file.error();
  if (file->format == "json") return saveJSONMember(*file, "publish", "appId", id, false, ops);
  return saveAppIDYAML(*file, id, ops);
}

Result<bool> saveProjectPackerVersionIfMissingToSource(const ProjectConfigSource& source, std::string_view version) {
  FileOps system;
  return saveProjectPackerVersionIfMissingToSource(source, version, system);
}

Result<bool> saveProjectPackerVersionIfMissingToSource(const ProjectConfigSource& source, std::string_view version,
                                                       FileOps& ops) {
  std::string v = trim(version);
  if (v.empty()) return false;
  auto file = readWritableProjectConfigFile(source);
  if (!file.ok()) return file.error();
  if (file->format == "json") return saveJSONMember(*file, "package", "packerVersion", v, true, ops);
  return savePackerVersionYAML(*file, v, ops);
}

Result<json> decodeProjectJSONConfig(const std::string& path, std::string_view bytes) {
  auto parsed = qh::json::parse(bytes);
  if (!parsed.ok()) return errorf("failed to parse project config file %s: %w", path, parsed.error());
  if (parsed->is_null()) return json::object();
  if (!parsed->is_object())
    return errorf("failed to parse project config file %s: %w", path,
                  errorf("expected an object at the top level, found %s", parsed->type_name()));
  return parsed;
}

Result<json*> ensureJSONMapValue(json& object, std::string_view key) {
  json& member = object[std::string(key)];
  if (member.is_null()) member = json::object();
  if (!member.is_object()) return errorf("invalid project config format: %w", errorf("%s node is not an object", key));
  return &member;
}

// "publish node is not an object" is the general message filled with publish.
Result<json*> ensureJSONPublishMapValue(json& object) { return ensureJSONMapValue(object, "publish"); }

Error writeProjectJSON(const std::string& path, const json& object, mode_t permissions, FileOps& ops) {
  std::string bytes = qh::json::encode(object, 2) + "\n";
  if (Error err = replaceFileContents(path, bytes, permissions, ops))
    return errorf("failed to write project config file %s: %w", path, err);
  return Error();
}

}  // namespace qh::config
