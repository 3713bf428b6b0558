/*
 * Applies edits to YAML text by replacing only the bytes they touch. setStringValue changes a node
 * in the tree and marks it; spliceEdits then walks the tree with an Encoder, which collects
 * replacements and insertions against the original offsets and finally copies the text with them
 * merged in. Mapping pairs whose key has no position are inserted next to their neighbours. The
 * tree must come from the very text that is passed in, as its offsets index that text.
 */
#include "base/yaml_splice.h"

#include <algorithm>
#include <vector>

#include "base/yaml_scalar.h"

namespace qh::yaml {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// Replaces length bytes at offset with text; a length of 0 inserts.
struct Splice {
  size_t offset;
  size_t length;
  std::string text;
};

class Encoder {
 public:
  explicit Encoder(std::string_view text) : text_(text) {
    size_t lf = text.find('\n');
    if (lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r') lineBreak_ = "\r\n";
  }

  void visit(const Node& node, bool flow) {
    if (!node.positioned) return;
    // A changed node is replaced whole, so its children must not add splices inside its range.
    // Aliases are not followed, as their target is visited where it is written.
    if (node.changed) {
      replaceScalar(node, flow);
      return;
    }
    if (node.kind == Kind::Sequence) {
      for (const auto& item : node.items)
        if (item) visit(*item, node.flow);
    } else if (node.kind == Kind::Mapping) {
      visitMapping(node);
    }
  }

  Result<std::string> finish() {
    // Nothing goes in front of a byte-order mark.
    size_t bom = text_.starts_with("\xef\xbb\xbf") ? 3 : 0;
    for (Splice& s : splices_)
      if (s.length == 0 && s.offset < bom) s.offset = bom;
    // The stable sort keeps insertions at one offset in the order they were collected.
    std::stable_sort(splices_.begin(), splices_.end(),
                     [](const Splice& a, const Splice& b) { return a.offset < b.offset; });
    std::string out;
    size_t at = 0;
    for (const Splice& s : splices_) {
      // After a replacement of bytes 4 to 6, at is 7, so a splice at 6 would cut into it and fails
      // the whole edit.
      if (s.offset < at || s.offset + s.length > text_.size()) return newError("yaml: overlapping edits");
      out.append(text_.substr(at, s.offset - at));
      out += s.text;
      at = s.offset + s.length;
    }
    out.append(text_.substr(at));
    return out;
  }

 private:
  void replaceScalar(const Node& node, bool flow) {
    std::string written = scalarText(node, flow);
    // The node's range begins at its anchor, so the anchor is written again, or aliases to it
    // would no longer resolve.
    if (!node.anchor.empty()) written = "&" + node.anchor + " " + written;
    // An empty value sits right after the colon: for "a:" the offset is 2, and without the space
    // the result would be "a:x", one scalar instead of a pair.
    if (node.start == node.end && node.start > 0 && !isSpace(text_[node.start - 1])) written = " " + written;
    splices_.push_back({node.start, node.end - node.start, written});
  }

  static std::string scalarText(const Node& node, bool flow) {
    switch (node.style) {
      case ScalarStyle::Plain:
        return stringScalar(node.value, flow);
      case ScalarStyle::SingleQuoted:
        if (auto quoted = singleQuoted(node.value)) return *quoted;
        return doubleQuoted(node.value);
      default:
        return doubleQuoted(node.value);
    }
  }

  void visitMapping(const Node& mapping) {
    std::vector<const std::pair<NodePtr, NodePtr>*> pending;
    const std::pair<NodePtr, NodePtr>* lastPositioned = nullptr;
    // New pairs wait for the next positioned key and go in front of it; those left at the end
    // follow the last positioned pair. With a and c new around an existing b, a is inserted before
    // b and c after it.
    for (const auto& pair : mapping.pairs) {
      if (!pair.first || !pair.second) continue;
      if (!pair.first->positioned) {
        pending.push_back(&pair);
        continue;
      }
      if (!pending.empty()) insertBefore(mapping, *pair.first, pending);
      pending.clear();
      visit(*pair.second, mapping.flow);
      lastPositioned = &pair;
    }
    if (!pending.empty()) append(mapping, lastPositioned, pending);
  }

  using Pending = std::vector<const std::pair<NodePtr, NodePtr>*>;

  size_t lineStart(size_t offset) const {
    while (offset > 0 && text_[offset - 1] != '\n') offset--;
    return offset;
  }

  // Comment lines right above a key belong to it; new pairs go above them.
  size_t commentBlockStart(size_t lineBegin) const {
    while (lineBegin > 0) {
      size_t prev = lineStart(lineBegin - 1);
      std::string_view line = text_.substr(prev, lineBegin - prev);
      size_t first = line.find_first_not_of(" \t");
      // A blank line ends the block too, as its first character is the line break and not "#".
      if (first == std::string_view::npos || line[first] != '#') break;
      lineBegin = prev;
    }
    return lineBegin;
  }

  void insertBefore(const Node& mapping, const Node& anchorKey, const Pending& pending) {
    if (mapping.flow) {
      std::string text;
      for (const auto* pair : pending) text += flowPair(*pair) + ", ";
      splices_.push_back({anchorKey.start, 0, text});
      return;
    }
    size_t column = keyIndent(anchorKey);
    std::string indent(column, ' ');
    // Only spaces and the "?" lie between the entry's start and the key, so the difference in
    // columns is also one in bytes.
    size_t keyStart = anchorKey.start - (anchorKey.column - column);
    size_t begin = lineStart(keyStart);
    std::string_view prefix = text_.substr(begin, keyStart - begin);
    std::vector<std::string> lines = blockLines(pending, column);
    if (prefix.find_first_not_of(" \t") != std::string_view::npos) {
      // The key shares its line with an indicator ("- key: ..."): write the
      // new pairs from the key's place on and move the key to a new line.
      std::string text;
      // For "- b: 1" and a new a, the text put at b is "a: x", a line break and two spaces, which
      // gives "- a: x" above "  b: 1".
      for (size_t i = 0; i < lines.size(); i++)
        text += (i == 0 ? lines[i].substr(indent.size()) : lines[i]) + lineBreak_;
      splices_.push_back({keyStart, 0, text + indent});
      return;
    }
    std::string text;
    for (const auto& line : lines) text += line + lineBreak_;
    splices_.push_back({commentBlockStart(begin), 0, text});
  }

  void append(const Node& mapping, const std::pair<NodePtr, NodePtr>* last, const Pending& pending) {
    if (mapping.flow) {
      if (last) {
        std::string text;
        for (const auto* pair : pending) text += ", " + flowPair(*pair);
        splices_.push_back({last->second->contentEnd, 0, text});
      } else {
        std::string text;
        for (size_t i = 0; i < pending.size(); i++) text += (i ? ", " : "") + flowPair(*pending[i]);
        // With "{}" at bytes 0 and 1, end is 2 and the pairs go in at 1, before the closing brace.
        size_t close = mapping.end > 0 ? mapping.end - 1 : mapping.end;
        splices_.push_back({close, 0, text});
      }
      return;
    }
    size_t column = last ? keyIndent(*last->first) : mapping.column;
    std::vector<std::string> lines = blockLines(pending, column);
    size_t end = last ? last->second->contentEnd : mapping.contentEnd;
    // Content that ends with its line break (a kept block scalar) is followed directly.
    size_t lf = end > 0 && text_[end - 1] == '\n' ? end - 1 : text_.find('\n', end);
    std::string text;
    if (lf == std::string_view::npos) {
      // The file ends without a line break; keep it that way.
      for (const auto& line : lines) text += lineBreak_ + line;
      splices_.push_back({text_.size(), 0, text});
      return;
    }
    for (const auto& line : lines) text += line + lineBreak_;
    // The insertion comes after the whole line, so a comment behind the last value stays with it.
    splices_.push_back({lf + 1, 0, text});
  }

  // The column where the key's entry starts: the key itself, or the "?"
  // of an explicit key.
  size_t keyIndent(const Node& key) const {
    size_t at = key.start;
    while (at > 0 && text_[at - 1] == ' ') at--;
    // In "? b" the key is at column 2 and the walk stops at byte 1, so the result is 2 - 1 - 1 =
    // 0.
    if (at > 0 && text_[at - 1] == '?') return key.column - (key.start - at) - 1;
    return key.column;
  }

  static std::vector<std::string> blockLines(const Pending& pending, size_t column) {
    std::vector<std::string> lines;
    for (const auto* pair : pending) blockPair(*pair->first, *pair->second, column, lines);
    return lines;
  }

  static void blockPair(const Node& key, const Node& value, size_t column, std::vector<std::string>& lines) {
    std::string head = std::string(column, ' ') + stringScalar(key.value, false) + ":";
    if (value.kind == Kind::Mapping) {
      std::vector<std::pair<const Node*, const Node*>> children;
      for (const auto& [k, v] : value.pairs)
        if (k && v) children.emplace_back(k.get(), v.get());
      // A bare "key:" would read back as null, so an empty mapping needs braces.
      if (children.empty()) {
        lines.push_back(head + " {}");
        return;
      }
      lines.push_back(head);
      // Children are indented by two more columns: key a at column 0 with a child b of text 1
      // gives "a:" and then "  b: "1"", quoted because 1 reads as a number.
      for (const auto& [k, v] : children) blockPair(*k, *v, column + 2, lines);
      return;
    }
    lines.push_back(head + " " + stringScalar(value.value, false));
  }

  static std::string flowNode(const Node& node) {
    if (node.kind != Kind::Mapping) return stringScalar(node.value, true);
    std::string text = "{";
    bool first = true;
    for (const auto& pair : node.pairs) {
      if (!pair.first || !pair.second) continue;
      text += (first ? "" : ", ") + flowPair(pair);
      first = false;
    }
    return text + "}";
  }

  static std::string flowPair(const std::pair<NodePtr, NodePtr>& pair) {
    return stringScalar(pair.first->value, true) + ": " + flowNode(*pair.second);
  }

  std::string_view text_;
  std::string lineBreak_ = "\n";
  std::vector<Splice> splices_;
};

}  // namespace

// Aliases share this node through their target pointer, so they take on the new value. The anchor
// is kept for replaceScalar to write out again.
void setStringValue(Node& node, std::string text) {
  // The whole node as parsed is replaced, trailing blank lines and comments
  // of block collections excepted.
  node.end = node.contentEnd;
  // The old kind is tested here, so this must come before the next line overwrites it.
  if (node.kind == Kind::Alias) node.style = ScalarStyle::Plain;
  node.kind = Kind::Scalar;
  node.value = std::move(text);
  node.tag = std::string(kStrTag);
  node.target = nullptr;
  node.items.clear();
  node.pairs.clear();
  node.changed = true;
}

// The tree is only read, and when splices overlap the caller gets an error and no partial text.
Result<std::string> spliceEdits(std::string_view original, const Node& root) {
  // Positions are byte offsets into UTF-8; libyaml reads UTF-16 too.
  if (original.starts_with("\xff\xfe") || original.starts_with("\xfe\xff"))
    return newError("yaml: UTF-16 text cannot be edited in place; save the file as UTF-8");
  Encoder encoder(original);
  encoder.visit(root, false);
  return encoder.finish();
}

}  // namespace qh::yaml
