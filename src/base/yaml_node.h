#pragma once
// A YAML node tree that remembers where every node sits in the source, so
// that edits can be spliced into the original bytes. Offsets are byte
// offsets into the UTF-8 text that was parsed.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh::yaml {

enum class Kind { Scalar, Sequence, Mapping, Alias };
enum class ScalarStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
  Kind kind = Kind::Scalar;
  std::string tag;     // resolved tag ("tag:yaml.org,2002:str"); empty when none was written
  std::string anchor;  // "&name" without the ampersand
  std::string value;   // scalar text; the anchor name for an alias
  ScalarStyle style = ScalarStyle::Plain;
  bool flow = false;                               // collections written as [..] or {..}
  NodePtr target;                                  // alias: the anchored node
  std::vector<NodePtr> items;                      // sequence
  std::vector<std::pair<NodePtr, NodePtr>> pairs;  // mapping

  // Source position; a node made by an edit has none.
  bool positioned = false;
  size_t start = 0;       // first byte of the node, properties (anchor, tag) included
  size_t end = 0;         // one past its last byte (block collections: where the parser closed them)
  size_t contentEnd = 0;  // one past its last byte of content: trailing blank lines and comments excluded
  size_t line = 0;        // 1-based line of start
  size_t column = 0;      // 0-based column of start, in characters

  // Set by edits; the encoder writes these nodes anew.
  bool changed = false;

  bool isScalar() const { return kind == Kind::Scalar; }
  bool isMapping() const { return kind == Kind::Mapping; }
  bool isSequence() const { return kind == Kind::Sequence; }
};

struct Document {
  NodePtr root;  // none for a stream without documents
};

// The node itself, or the node an alias refers to.
const Node& resolve(const Node& node);
NodePtr resolve(const NodePtr& node);

// A plain scalar with an implicit null (empty, "~", "null", "Null", "NULL"),
// or a node tagged !!null.
bool isNull(const Node& node);

// The first pair of a mapping whose key is a scalar with exactly this text;
// pairs with a missing key or value are passed over. -1 when absent.
int findPair(const Node& mapping, std::string_view key);
NodePtr findValue(const Node& mapping, std::string_view key);

// Nodes that edits create: a scalar with the string tag, an empty mapping.
NodePtr newStringScalar(std::string text);
NodePtr newMapping();

// The mapping's pairs with "<<" merge keys applied: own pairs first, then
// the pairs of merged mappings whose keys are not already present.
std::vector<std::pair<NodePtr, NodePtr>> mergedPairs(const Node& mapping);

}  // namespace qh::yaml
