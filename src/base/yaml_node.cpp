/*
 * Looks up and builds nodes of a YAML tree, seeing through aliases and merge keys. findPair and
 * findValue search only a mapping's own pairs and take the first match, while mergedPairs also
 * gathers what "<<" keys bring in, own pairs first. Keys are compared after resolve, which follows
 * a single alias step.
 */
#include "base/yaml_node.h"

#include <set>

#include "base/yaml_scalar.h"

namespace qh::yaml {

const Node& resolve(const Node& node) { return node.kind == Kind::Alias && node.target ? *node.target : node; }

NodePtr resolve(const NodePtr& node) { return node && node->kind == Kind::Alias && node->target ? node->target : node; }

bool isNull(const Node& node) {
  const Node& n = resolve(node);
  if (n.kind != Kind::Scalar) return false;
  if (n.tag == kNullTag) return true;
  // Without a tag only a plain scalar can be null by its word; a quoted "null" stays a string.
  return n.tag.empty() && n.style == ScalarStyle::Plain && isNullWord(n.value);
}

int findPair(const Node& mapping, std::string_view key) {
  // An alias to a mapping is not followed here and gives -1, so the caller resolves it first.
  if (mapping.kind != Kind::Mapping) return -1;
  for (size_t i = 0; i < mapping.pairs.size(); i++) {
    const auto& [k, v] = mapping.pairs[i];
    if (!k || !v) continue;
    const Node& keyNode = resolve(*k);
    if (keyNode.kind == Kind::Scalar && keyNode.value == key) return static_cast<int>(i);
  }
  return -1;
}

NodePtr findValue(const Node& mapping, std::string_view key) {
  int i = findPair(mapping, key);
  return i < 0 ? nullptr : mapping.pairs[static_cast<size_t>(i)].second;
}

NodePtr newStringScalar(std::string text) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::Scalar;
  node->tag = kStrTag;
  node->value = std::move(text);
  node->changed = true;
  return node;
}

NodePtr newMapping() {
  auto node = std::make_shared<Node>();
  node->kind = Kind::Mapping;
  node->tag = kMapTag;
  node->changed = true;
  return node;
}

namespace {

bool isMergeKey(const Node& key) {
  const Node& k = resolve(key);
  if (k.kind != Kind::Scalar || k.value != "<<") return false;
  // A quoted "<<" without the merge tag is an ordinary key.
  return k.tag == kMergeTag || (k.tag.empty() && k.style == ScalarStyle::Plain);
}

void collect(const Node& mapping, std::set<std::string>& seen, std::vector<std::pair<NodePtr, NodePtr>>& out,
             int depth) {
  // The bound also ends the recursion when a mapping merges itself through an alias.
  if (depth > 64) return;  // merge chains deeper than this are not meaningful
  // Set aside until the loop is done, so that own keys enter seen first and win wherever "<<"
  // stands among them.
  std::vector<const Node*> merges;
  for (const auto& [k, v] : mapping.pairs) {
    if (!k || !v) continue;
    if (isMergeKey(*k)) {
      const Node& source = resolve(*v);
      if (source.kind == Kind::Mapping) {
        merges.push_back(&source);
      } else if (source.kind == Kind::Sequence) {
        for (const auto& item : source.items)
          if (item && resolve(*item).kind == Kind::Mapping) merges.push_back(&resolve(*item));
      }
      continue;
    }
    const Node& keyNode = resolve(*k);
    if (keyNode.kind == Kind::Scalar && !seen.insert(keyNode.value).second) {
      // A repeated own key is kept so that the decoder can refuse it.
      if (depth > 0) continue;
    }
    out.emplace_back(k, v);
  }
  // Sources share seen and are taken in order, so the earlier one wins: of <<: [{a: 1}, {a: 2}]
  // only a: 1 is kept.
  for (const Node* m : merges) collect(*m, seen, out, depth + 1);
}

}  // namespace

std::vector<std::pair<NodePtr, NodePtr>> mergedPairs(const Node& mapping) {
  std::vector<std::pair<NodePtr, NodePtr>> out;
  std::set<std::string> seen;
  collect(resolve(mapping), seen, out, 0);
  return out;
}

}  // namespace qh::yaml
