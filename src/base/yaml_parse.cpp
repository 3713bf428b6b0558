/*
 * Turns libyaml's event stream into a Node tree that records byte positions. A loop pulls events
 * until the first document or the stream ends; a finished node goes into the innermost open
 * collection, or becomes the root when none is open. Anchors are kept by name, so that an alias
 * can point to its node and take over its weight. These weights bound depth and node count as if
 * aliases were expanded, though nothing is copied. Marks pass through a character-to-byte table
 * before they are stored in a node.
 */
#include "base/yaml_parse.h"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/format.h"
#include "base/yaml_scalar.h"

namespace qh::yaml {
namespace {

// libyaml counts its marks in characters; edits need byte offsets.
class ByteOffsets {
 public:
  // The table holds the byte offset of each character after a byte-order mark, which libyaml does
  // not count. In "é: a" the entries are 0, 2, 3, 4 and the closing 5, so character 3, the "a", is
  // at byte 4. Pure ASCII needs no table, as both counts agree.
  explicit ByteOffsets(std::string_view text) {
    if (text.starts_with("\xef\xbb\xbf")) bom_ = 3;
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) return;
    for (size_t i = bom_; i < text.size(); i++) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others begin one.
      if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) starts_.push_back(i);
    }
    starts_.push_back(text.size());
  }

  size_t at(size_t characterIndex) const {
    if (starts_.empty()) return bom_ + characterIndex;
    return starts_[std::min(characterIndex, starts_.size() - 1)];
  }

 private:
  size_t bom_ = 0;
  std::vector<size_t> starts_;
};

// Size of a subtree with aliases expanded: a scalar has 1 and 1, and "[a, b]" has 3 nodes and
// depth 2. An alias to that sequence weighs the same 3 and 2.
struct Weight {
  size_t nodes = 1;
  size_t depth = 1;
};

class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, const ParseLimits& limits) : text_(text), offsets_(text), limits_(limits) {}

  // libyaml reads the string in place, so the text must stay alive until the loop returns. The
  // parser is deleted on success and failure alike, before the error is looked at.
  Result<Document> run(std::string_view text) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return newError("yaml: cannot initialize the parser");
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    Error err = loop(parser);
    yaml_parser_delete(&parser);
    if (err) return err;
    return doc_;
  }

 private:
  struct Open {
    NodePtr node;
    NodePtr pendingKey;  // mappings: a key waiting for its value
    bool hasKey = false;
    Weight weight;
  };

  Error loop(yaml_parser_t& parser) {
    bool inDocument = false;
    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) return parserError(parser);
      Error err;
      bool stop = false;
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
          stop = true;
          break;
        case YAML_DOCUMENT_START_EVENT:
          inDocument = true;
          break;
        case YAML_DOCUMENT_END_EVENT:
          stop = inDocument;
          break;
        case YAML_SCALAR_EVENT:
          err = scalar(event);
          break;
        case YAML_ALIAS_EVENT:
          err = alias(event);
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          err = openCollection(event);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          err = closeCollection(event);
          break;
        default:
          break;
      }
      // The handlers copy what they need out of the event, so it is freed here, ahead of both
      // returns.
      yaml_event_delete(&event);
      if (err) return err;
      if (stop) return Error();
    }
  }

  Error parserError(const yaml_parser_t& parser) const {
    std::string problem = parser.problem ? parser.problem : "invalid YAML";
    if (parser.context) problem = std::string(parser.context) + ": " + problem;
    std::string hint = hintFor(parser);
    if (!hint.empty()) problem += " (" + hint + ")";
    return errorf("yaml: line %d, column %d: %s", parser.problem_mark.line + 1, parser.problem_mark.column + 1,
                  problem);
  }

  // libyaml names what it met in its own terms; these are the slips people
  // make in a hand-written file, said as what to change.
  std::string hintFor(const yaml_parser_t& parser) const {
    std::string_view problem = parser.problem ? parser.problem : "";
    std::string_view context = parser.context ? parser.context : "";
    char met = characterAt(parser.problem_mark);
    if (met == '\t') return "a tab: YAML indents with spaces only";
    if (context == "while scanning an alias" || context == "while scanning an anchor")
      return "a value that begins with * or & must be quoted, as in \"*.dll\"";
    if (problem == "found character that cannot start any token" && (met == '@' || met == '`'))
      return "a value that begins with @ or ` must be quoted";
    if (problem == "mapping values are not allowed in this context") return "a value that holds \": \" must be quoted";
    return "";
  }

  // Past the end of the text this gives a zero byte, which matches no hint.
  char characterAt(const yaml_mark_t& mark) const {
    size_t at = offsets_.at(mark.index);
    return at < text_.size() ? text_[at] : '\0';
  }

  static Error limitError(const yaml_mark_t& mark, std::string_view what) {
    return errorf("yaml: line %d: %s", mark.line + 1, what);
  }

  Error tooDeep(const yaml_mark_t& mark) const {
    return limitError(mark, format("document nests deeper than %d levels", limits_.maxDepth));
  }

  // A scalar's style must be set before this call, because trimmedEnd reads it. For a collection
  // the event is only its start, so end and contentEnd are provisional until closeCollection sets
  // them.
  void place(Node& node, const yaml_event_t& event) {
    node.positioned = true;
    node.start = offsets_.at(event.start_mark.index);
    node.end = offsets_.at(event.end_mark.index);
    node.line = event.start_mark.line + 1;
    node.column = event.start_mark.column;
    node.contentEnd = trimmedEnd(node);
  }

  // Block scalars end after their trailing line breaks; content ends before,
  // unless the "+" indicator keeps those breaks as part of the text.
  size_t trimmedEnd(const Node& node) const {
    size_t end = std::min(node.end, text_.size());
    if (keepsTrailingBreaks(node)) return end;
    while (end > node.start && std::string_view(" \t\r\n").find(text_[end - 1]) != std::string_view::npos) end--;
    return end;
  }

  bool keepsTrailingBreaks(const Node& node) const {
    if (node.style != ScalarStyle::Literal && node.style != ScalarStyle::Folded) return false;
    size_t indicator = text_.find_first_of("|>", node.start);
    if (indicator == std::string_view::npos) return false;
    // Cutting the header at "#" keeps a plus sign in a comment from counting, as in "| # a+b".
    size_t lineEnd = text_.find_first_of("\r\n#", indicator);
    return text_.substr(indicator, lineEnd - indicator).find('+') != std::string_view::npos;
  }

  static std::string text(const yaml_char_t* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

  Error scalar(const yaml_event_t& event) {
    auto node = std::make_shared<Node>();
    node->kind = Kind::Scalar;
    const auto& s = event.data.scalar;
    node->anchor = text(s.anchor);
    node->tag = text(s.tag);
    // The length is passed because an escape can put a zero byte inside the text.
    node->value.assign(reinterpret_cast<const char*>(s.value), s.length);
    switch (s.style) {
      case YAML_SINGLE_QUOTED_SCALAR_STYLE:
        node->style = ScalarStyle::SingleQuoted;
        break;
      case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
        node->style = ScalarStyle::DoubleQuoted;
        break;
      case YAML_LITERAL_SCALAR_STYLE:
        node->style = ScalarStyle::Literal;
        break;
      case YAML_FOLDED_SCALAR_STYLE:
        node->style = ScalarStyle::Folded;
        break;
      default:
        node->style = ScalarStyle::Plain;
    }
    // A non-specific "!" tag makes the scalar a string.
    if (node->tag == "!") node->tag = kStrTag;
    place(*node, event);
    return add(node, Weight{}, event.start_mark);
  }

  // An alias sees the latest anchor of that name so far. Refusing one to a collection that is
  // still open keeps the tree free of cycles, so code that follows target comes to an end; such a
  // collection has no final weight yet either.
  Error alias(const yaml_event_t& event) {
    std::string name = text(event.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return limitError(event.start_mark, "unknown anchor referenced by an alias");
    if (!it->second.complete) return limitError(event.start_mark, "an alias refers to a node that contains it");
    auto node = std::make_shared<Node>();
    node->kind = Kind::Alias;
    node->value = name;
    node->target = it->second.node;
    place(*node, event);
    return add(node, it->second.weight, event.start_mark);
  }

  Error openCollection(const yaml_event_t& event) {
    auto node = std::make_shared<Node>();
    bool mapping = event.type == YAML_MAPPING_START_EVENT;
    node->kind = mapping ? Kind::Mapping : Kind::Sequence;
    if (mapping) {
      node->anchor = text(event.data.mapping_start.anchor);
      node->tag = text(event.data.mapping_start.tag);
      node->flow = event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE;
    } else {
      node->anchor = text(event.data.sequence_start.anchor);
      node->tag = text(event.data.sequence_start.tag);
      node->flow = event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE;
    }
    if (node->tag == "!") node->tag.clear();
    place(*node, event);
    // Checked before the push, so with a limit of 512 the 513th nested collection never reaches
    // the stack.
    if (stack_.size() + 1 > limits_.maxDepth) return tooDeep(event.start_mark);
    if (!node->anchor.empty()) anchors_[node->anchor] = Anchor{node, false, {}};
    stack_.push_back(Open{node, nullptr, false, Weight{}});
    return Error();
  }

  // Relies on libyaml pairing start and end events, so the stack is not empty here. The collection
  // is popped first, which makes its parent the top of the stack for add.
  Error closeCollection(const yaml_event_t& event) {
    Open open = std::move(stack_.back());
    stack_.pop_back();
    Node& node = *open.node;
    node.end = offsets_.at(event.end_mark.index);
    node.contentEnd = trimmedEnd(node);
    // A block collection can be closed beyond comments that trimming white space would not remove,
    // so its content ends where the last child's does.
    if (!node.flow) {
      if (node.kind == Kind::Mapping && !node.pairs.empty()) node.contentEnd = node.pairs.back().second->contentEnd;
      if (node.kind == Kind::Sequence && !node.items.empty()) node.contentEnd = node.items.back()->contentEnd;
    }
    return add(open.node, open.weight, event.start_mark);
  }

  // Hangs a finished node into its parent and checks the expansion bounds.
  Error add(const NodePtr& node, Weight weight, const yaml_mark_t& mark) {
    // Replaces the incomplete entry of a collection and records the final weight for later
    // aliases.
    if (node->kind != Kind::Alias && !node->anchor.empty()) {
      anchors_[node->anchor] = Anchor{node, true, weight};
    }
    // The stack holds the node's open ancestors. An alias to a node of depth 3 inside 510 open
    // collections gives 513 and is refused at a limit of 512, which the check in openCollection
    // cannot notice.
    if (weight.depth + stack_.size() > limits_.maxDepth) return tooDeep(mark);
    if (stack_.empty()) {
      doc_.root = node;
      if (weight.nodes > limits_.maxExpandedNodes) return limitError(mark, "document contains excessive aliasing");
      return Error();
    }
    Open& parent = stack_.back();
    // Capping at one above the limit keeps the sum small and still trips the check below.
    parent.weight.nodes = std::min(parent.weight.nodes + weight.nodes, limits_.maxExpandedNodes + 1);
    parent.weight.depth = std::max(parent.weight.depth, weight.depth + 1);
    if (parent.weight.nodes > limits_.maxExpandedNodes) return limitError(mark, "document contains excessive aliasing");
    if (parent.node->kind == Kind::Sequence) {
      parent.node->items.push_back(node);
    } else if (!parent.hasKey) {
      // Finished nodes of a mapping alternate between key and value: the first is held here and
      // the next completes the pair.
      parent.pendingKey = node;
      parent.hasKey = true;
    } else {
      parent.node->pairs.emplace_back(std::move(parent.pendingKey), node);
      parent.hasKey = false;
    }
    return Error();
  }

  struct Anchor {
    NodePtr node;
    bool complete = false;
    Weight weight;
  };

  std::string_view text_;
  ByteOffsets offsets_;
  ParseLimits limits_;
  Document doc_;
  std::vector<Open> stack_;
  std::map<std::string, Anchor> anchors_;
};

}  // namespace

// The nodes own copies of their strings, so the tree may outlive the text, but its offsets only
// fit these same bytes.
Result<Document> parseFirstDocument(std::string_view text, const ParseLimits& limits) {
  TreeBuilder builder(text, limits);
  return builder.run(text);
}

}  // namespace qh::yaml
