#pragma once
// Reads YAML with libyaml into the node tree of yaml_node.h.

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "base/yaml_node.h"

namespace qh::yaml {

struct ParseLimits {
  // Nodes the first document may stand for once every alias is expanded.
  size_t maxExpandedNodes = 1'000'000;
  // Nesting depth, aliases counted as the depth of what they refer to.
  size_t maxDepth = 512;
};

// Parses the first document of a UTF-8 text (a UTF-8 byte-order mark is
// allowed); later documents are not read. An input without documents gives
// a Document without root. Errors name the line and column, never the text.
Result<Document> parseFirstDocument(std::string_view text, const ParseLimits& limits = {});

}  // namespace qh::yaml
