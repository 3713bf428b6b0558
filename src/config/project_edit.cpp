/*
 * Saves an app id or a packer version into the project file, in whichever format that file uses.
 * Both saves trim the value, read the file into a WritableProjectConfigFile and branch on its
 * format. The JSON path changes a parsed object and rewrites the whole file, while the YAML path
 * changes a parsed tree whose edits are encoded against the original bytes. On either path the
 * original must pass the loader's decoding and the new bytes must read back with the expected
 * changes before the file is replaced. A result of false means that nothing was written.
 */
#include "config/project_edit.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/yaml_parse.h"
#include "base/yaml_splice.h"
#include "config/errors.h"
#include "config/project_decode.h"
#include "config/project_read_back.h"
#include "config/project_yaml_edit.h"

namespace qh::config {
namespace {

using nlohmann::json;

// Gives the YAML structure errors one common prefix; ensureJSONMapValue repeats the same wording
// for JSON.
Error formatError(std::string_view what) { return errorf("invalid project config format: %s", what); }

Result<yaml::Document> parseYAMLForEdit(const WritableProjectConfigFile& file) {
  auto doc = yaml::parseFirstDocument(file.data);
  if (!doc.ok()) return errorf("failed to parse project config file %s: %w", file.path, doc.error());
  // A document without a root node is refused here, whereas the JSON path accepts a top-level null
  // as an empty object.
  if (!doc->root || !doc->root->isMapping()) return formatError("root node must be a mapping");
  return doc;
}

// A file that every loading command refuses is not edited either.
Error checkLoads(const WritableProjectConfigFile& file) {
  // Any format other than "json" is decoded as YAML, matching the branch taken by the two saves.
  auto loaded = file.format == "json" ? decodeProjectJSON(file.data) : decodeProjectYAML(file.data);
  if (!loaded.ok()) return errorf("failed to parse project config file %s: %w", file.path, loaded.error());
  return Error();
}

// The file on disk is touched only in the last step, so a failure in an earlier one leaves it as
// it was. Each caller lists in changes the key paths and values it has set in doc, and must keep
// that list in step with its edits.
Error writeYAML(const WritableProjectConfigFile& file, const yaml::Document& doc,
                const std::vector<ExpectedChange>& changes, FileOps& ops) {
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
    // The existing node is changed in place, so the pair keeps its position in the mapping; the
    // anchor matters only for a new key.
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
  // Both edited keys are listed, since the provider may have changed together with the id.
  if (Error err = writeYAML(file, *doc, {{{"publish", "provider"}, "cloud"}, {{"publish", "cloud", "appId"}, id}}, ops))
    return err;
  return true;
}

// Fills a gap only: a version that is already there is kept, even when it differs from the one
// passed in.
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

// The read-back check and the final write both use this function, so the bytes that were checked
// are the bytes that are written.
std::string encodeProjectJSON(const json& object) { return qh::json::encode(object, 2) + "\n"; }

// The member that the loader reads for key, which may be spelt in other
// letter case; a new one named key when there is none. An edit that added
// key beside a member spelt otherwise would leave the file saying it twice.
json& memberAsSpelt(json& object, std::string_view key) {
  // The cast is valid because the member lies inside object, which is itself not const here.
  if (const json* member = qh::json::findMember(object, key)) return const_cast<json&>(*member);
  // Indexing adds the key with a null value; ensureJSONMapValue relies on this to turn a new
  // section into an empty object.
  return object[std::string(key)];
}

// A member as text: a string unchanged, another value in its JSON form.
std::string jsonText(const json& object, std::string_view key) {
  const json* member = qh::json::findMember(object, key);
  if (!member || member->is_null()) return "";
  // A number or false becomes text such as "5" or "false", so it counts as filled when the caller
  // looks for a blank value.
  return member->is_string() ? member->get<std::string>() : qh::json::encode(*member, 0);
}

// Serves both edits. For "publish" the key lies one level deeper, under cloud, and the provider is
// set as well; for another section the key lies directly in it. The object is a private copy, so
// returning early drops its changes.
Result<bool> saveJSONMember(const WritableProjectConfigFile& file, std::string_view section, std::string_view key,
                            const std::string& value, bool onlyWhenBlank, FileOps& ops) {
  auto object = decodeProjectJSONConfig(file.path, file.data);
  if (!object.ok()) return object.error();
  auto target = section == "publish" ? ensureJSONPublishMapValue(*object) : ensureJSONMapValue(*object, section);
  if (!target.ok()) return target.error();
  if (section == "publish") {
    memberAsSpelt(**target, "provider") = "cloud";
    // From here target points at the cloud object inside publish, so the lines below read and
    // write the id there.
    target = ensureJSONMapValue(**target, "cloud");
    if (!target.ok()) return target.error();
  }
  std::string current = trim(jsonText(**target, key));
  // With onlyWhenBlank a stored "1.2" ends the save, whatever value is. Without it only an equal
  // value does; the stored text is trimmed first, so " abc " equals "abc" and the file is left
  // alone.
  if (onlyWhenBlank ? !current.empty() : current == value) return false;
  memberAsSpelt(**target, key) = value;
  // This decodes the original bytes, not the edited object: the parse above only proves that they
  // are JSON with a usable top level.
  if (Error err = checkLoads(file)) return err;
  std::vector<ExpectedChange> changes = {{{std::string(section), std::string(key)}, value}};
  // The expected path names appId outright, so a different key under publish would need its own
  // entry here.
  if (section == "publish") changes = {{{"publish", "provider"}, "cloud"}, {{"publish", "cloud", "appId"}, value}};
  if (Error err = checkJSONReadsBackAsIntended(file.data, encodeProjectJSON(*object), changes))
    return errorf("failed to serialize project config file %s: %w", file.path, err);
  if (Error err = writeProjectJSON(file.path, *object, file.permissions, ops)) return err;
  return true;
}

}  // namespace

Result<WritableProjectConfigFile> readWritableProjectConfigFile(const ProjectConfigSource& source) {
  std::string name = source.displayName();
  // Refused before a path is resolved, since standard input offers no file to write back to.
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
  // The mask keeps the permission bits alone: a mode of 0100640 gives 0640. If stat fails, the
  // default from the struct stays.
  if (stat(file.path.c_str(), &st) == 0) file.permissions = st.st_mode & 0777;
  file.format = detectProjectConfigFormat(file.path, file.data);
  return file;
}

// Runs the save with the standard FileOps; the overload below lets a caller supply its own.
Result<bool> saveProjectAppID(const ProjectConfigSource& source, std::string_view appID) {
  FileOps system;
  return saveProjectAppID(source, appID, system);
}

Result<bool> saveProjectAppID(const ProjectConfigSource& source, std::string_view appID, FileOps& ops) {
  std::string id = trim(appID);
  // A blank id returns before the source is looked at, so it gives false even for standard input,
  // not an error.
  if (id.empty()) return false;
  auto file = readWritableProjectConfigFile(source);
  if (!file.ok()) return file.error();
  // The false lets a new id replace an existing one.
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
  // The true protects a version already in the file, as savePackerVersionYAML does for YAML.
  if (file->format == "json") return saveJSONMember(*file, "package", "packerVersion", v, true, ops);
  return savePackerVersionYAML(*file, v, ops);
}

Result<json> decodeProjectJSONConfig(const std::string& path, std::string_view bytes) {
  auto parsed = qh::json::parse(bytes);
  if (!parsed.ok()) return errorf("failed to parse project config file %s: %w", path, parsed.error());
  // A file holding just null is edited as if it were an empty object; an array or a plain value is
  // an error that names the type found.
  if (parsed->is_null()) return json::object();
  if (!parsed->is_object())
    return errorf("failed to parse project config file %s: %w", path,
                  errorf("expected an object at the top level, found %s", parsed->type_name()));
  return parsed;
}

// The returned pointer refers into object, so it is valid only while object lives and the member
// is not removed. An absent or null member becomes an empty object; any other non-object value is
// an error and is left unchanged.
Result<json*> ensureJSONMapValue(json& object, std::string_view key) {
  json& member = memberAsSpelt(object, key);
  if (member.is_null()) member = json::object();
  if (!member.is_object()) return errorf("invalid project config format: %w", errorf("%s node is not an object", key));
  return &member;
}

// "publish node is not an object" is the general message filled with publish.
Result<json*> ensureJSONPublishMapValue(json& object) { return ensureJSONMapValue(object, "publish"); }

// Replaces the whole file with the encoded object; the caller must have checked the object
// beforehand.
Error writeProjectJSON(const std::string& path, const json& object, mode_t permissions, FileOps& ops) {
  if (Error err = replaceFileContents(path, encodeProjectJSON(object), permissions, ops))
    return errorf("failed to write project config file %s: %w", path, err);
  return Error();
}

}  // namespace qh::config
