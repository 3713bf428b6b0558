#pragma once
// Writes an edited node tree back by splicing: the bytes of every node the
// edits did not touch are copied from the original text unchanged, so
// comments, order, quoting, blank lines and line endings survive. Only new
// pairs (nodes without a source position) and changed scalars are written.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/yaml_node.h"

namespace qh::yaml {

// Turns a parsed node (scalar, collection or alias) into a string scalar
// with the new text, in place. It keeps its quoting style when written.
void setStringValue(Node& node, std::string text);

// The original text with the edits of the tree applied. The tree must be
// the one parsed from exactly this text.
Result<std::string> spliceEdits(std::string_view original, const Node& root);

}  // namespace qh::yaml
