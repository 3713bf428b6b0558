/*
 * Changes the node tree of a project file in place and then turns it back into text. The ensure
 * functions look a key up first and fall back to the insert function, and what they return is a
 * node of the tree itself, so later inserts into it are part of the result. encodeProjectYAML
 * comes last, once the edits are made.
 */
#include "config/project_yaml_edit.h"

#include "base/format.h"
#include "base/strings.h"
#include "base/yaml_splice.h"

namespace qh::config {

void insertYAMLMappingNodeBefore(const yaml::NodePtr& mapping, std::string_view anchorKey, std::string_view key,
                                 const yaml::NodePtr& value) {
  if (!mapping || !mapping->isMapping() || !value) return;
  auto pair = std::make_pair(yaml::newStringScalar(std::string(key)), value);
  int at = anchorKey.empty() ? -1 : yaml::findPair(*mapping, anchorKey);
  // Both an empty anchor and one that is not found give -1 and append. With keys a and c and
  // anchor c, at is 1 and the new pair lands between them.
  if (at < 0) {
    mapping->pairs.push_back(std::move(pair));
  } else {
    mapping->pairs.insert(mapping->pairs.begin() + at, std::move(pair));
  }
}

void insertYAMLMappingKVBefore(const yaml::NodePtr& mapping, std::string_view anchorKey, std::string_view key,
                               std::string_view value) {
  insertYAMLMappingNodeBefore(mapping, anchorKey, key, yaml::newStringScalar(std::string(value)));
}

yaml::NodePtr ensureYAMLMappingValue(const yaml::NodePtr& mapping, std::string_view anchorKey, std::string_view key) {
  if (!mapping || !mapping->isMapping()) return nullptr;
  // A key that holds something other than a mapping gives nullptr here, so no second pair with the
  // same key is added.
  if (yaml::findPair(*mapping, key) >= 0) {
    yaml::NodePtr value = yaml::findValue(*mapping, key);
    return value->isMapping() ? value : nullptr;
  }
  yaml::NodePtr created = yaml::newMapping();
  insertYAMLMappingNodeBefore(mapping, anchorKey, key, created);
  return created;
}

yaml::NodePtr ensureYAMLPublishMapping(const yaml::NodePtr& root, std::string_view anchorKey) {
  return ensureYAMLMappingValue(root, anchorKey, "publish");
}

std::string yamlValueText(const yaml::NodePtr& value) {
  if (!value) return "";
  const yaml::Node& node = yaml::resolve(*value);
  // A null is a scalar too, so without its own test a written ~ would come back as text.
  if (!node.isScalar() || yaml::isNull(node)) return "";
  return trim(node.value);
}

Result<std::string> encodeProjectYAML(std::string_view original, const yaml::Document& document) {
  if (!document.root) return std::string(original);
  auto bytes = yaml::spliceEdits(original, *document.root);
  if (!bytes.ok()) return errorf("failed to serialize project config file: %w", bytes.error());
  return bytes;
}

}  // namespace qh::config
