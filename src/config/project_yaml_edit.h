#pragma once
// Node operations of the in-place project file edits. Keys are matched by
// their exact text at the level given only. New keys and values are string
// scalars; the encoder splices them into the original bytes.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/yaml_node.h"

namespace qh::config {

// Inserts the pair before the first pair whose key is anchorKey, or at the
// end when anchorKey is empty or absent. Nothing happens when mapping is no
// mapping (or, for the node form, value is missing).
void insertYAMLMappingNodeBefore(const yaml::NodePtr& mapping, std::string_view anchorKey, std::string_view key,
                                 const yaml::NodePtr& value);
void insertYAMLMappingKVBefore(const yaml::NodePtr& mapping, std::string_view anchorKey, std::string_view key,
                               std::string_view value);

// The mapping under key, created empty before anchorKey when the key is
// absent. nullptr when mapping is no mapping or key holds anything else
// (an alias or a key without value included).
yaml::NodePtr ensureYAMLMappingValue(const yaml::NodePtr& mapping, std::string_view anchorKey, std::string_view key);
yaml::NodePtr ensureYAMLPublishMapping(const yaml::NodePtr& root, std::string_view anchorKey);

// The scalar's text trimmed; empty for null, for collections and when absent.
std::string yamlValueText(const yaml::NodePtr& value);

// The original bytes with the tree's edits spliced in.
Result<std::string> encodeProjectYAML(std::string_view original, const yaml::Document& document);

}  // namespace qh::config
