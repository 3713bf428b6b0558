// Reading YAML: source positions as byte offsets, the first document only,
// and bounded aliases and nesting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/yaml_parse.h"

namespace qh::yaml {
namespace {

// Parses small YAML texts and checks node positions, where reading stops, the wording of errors
// and the limits on hostile input. The helper cuts a node's source out of the text by its start
// and contentEnd offsets, so a position that is off by even one byte shows up as a wrong string.
// Results are checked for success before the tree is used, since a failed parse has no document to
// look into.
std::string span(std::string_view text, const Node& node) {
  return std::string(text.substr(node.start, node.contentEnd - node.start));
}

TEST(YamlParseTest, PositionsAreByteOffsets) {
  // libyaml counts characters; a BOM, multi-byte letters and CRLF must not shift offsets.
  std::string text =
      "\xef\xbb\xbf"
      "name: \"Caf\xc3\xa9 \xe2\x9c\x93\"\r\n\xc3\xa9t\xc3\xa9: &e [1, 2]\r\nlast: *e\r\nlit: |\r\n  x\r\n\r\n";
  auto doc = parseFirstDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const Node& root = *doc->root;
  ASSERT_EQ(root.pairs.size(), 4u);
  EXPECT_EQ(span(text, *root.pairs[0].second), "\"Caf\xc3\xa9 \xe2\x9c\x93\"");
  EXPECT_EQ(root.pairs[0].second->style, ScalarStyle::DoubleQuoted);
  EXPECT_EQ(span(text, *root.pairs[1].first), "\xc3\xa9t\xc3\xa9");
  // The anchor is part of the node's span, so replacing the whole span would remove it.
  EXPECT_EQ(span(text, *root.pairs[1].second), "&e [1, 2]");
  EXPECT_EQ(root.pairs[1].second->line, 2u);
  const Node& alias = *root.pairs[2].second;
  // An alias stays a node of its own with its own position; resolve leads from it to the anchored
  // list.
  EXPECT_EQ(alias.kind, Kind::Alias);
  EXPECT_EQ(span(text, alias), "*e");
  EXPECT_EQ(resolve(alias).items.size(), 2u);
  // A block scalar's content ends before its trailing line breaks.
  EXPECT_EQ(span(text, *root.pairs[3].second), "|\r\n  x");
  // The value differs from the source: CRLF becomes a single line feed, and of the trailing breaks
  // one is kept.
  EXPECT_EQ(root.pairs[3].second->value, "x\n");
}

TEST(YamlParseTest, OnlyTheFirstDocumentIsRead) {
  // The second document has an unclosed list, which would be an error if it were read.
  auto doc = parseFirstDocument("a: 1\n---\nb: [unclosed\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->root->pairs.size(), 1u);
  auto none = parseFirstDocument("# only a comment\n");
  ASSERT_TRUE(none.ok());
  // A text without a document is a success with a null root, so callers have to check root before
  // using it.
  EXPECT_EQ(none->root, nullptr);
}

// The part in brackets is a hint added to libyaml's own message. Lines and columns count from 1:
// in "productName: @home" the @ is the 14th character, hence column 14.
TEST(YamlParseTest, ErrorsOfHandWrittenFilesSayWhatToIndentOrQuote) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"package:\n\tname: Demo\n",
       "yaml: line 2, column 1: while scanning for the next token: found character that cannot start any token (a "
       "tab: YAML indents with spaces only)"},
      {"package:\n  name: Demo\n\ttargets: [zip]\n",
       "yaml: line 3, column 1: while scanning a plain scalar: found a tab character that violates indentation (a "
       "tab: YAML indents with spaces only)"},
      {"source:\n  files:\n    - *.dll\n",
       "yaml: line 3, column 8: while scanning an alias: did not find expected alphabetic or numeric character (a "
       "value that begins with * or & must be quoted, as in \"*.dll\")"},
      {"productName: @home\n",
       "yaml: line 1, column 14: while scanning for the next token: found character that cannot start any token (a "
       "value that begins with @ or ` must be quoted)"},
      {"productName: My App: Pro\n",
       "yaml: line 1, column 20: mapping values are not allowed in this context (a value that holds \": \" must be "
       "quoted)"},
      // Nothing to add where libyaml's words say it.
      {"package:\n  name: [zip\n",
       "yaml: line 3, column 1: while parsing a flow sequence: did not find expected ',' or ']'"},
  };
  for (const Case& c : cases) {
    auto doc = parseFirstDocument(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().message(), c.want);
  }
}

TEST(YamlParseTest, RefusesRunawayAliasesAndNesting) {
  // Ten items in a, and each later letter lists the one before it ten times: b stands for 100
  // items, and k, the eleventh letter, for 10 to the power of 11. The text itself stays small, so
  // only a limit on expansion can stop it.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; c++, prev++) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; i++) laughs += std::string(i ? ", " : "") + "*" + prev;
    laughs += "]\n";
  }
  auto bomb = parseFirstDocument(laughs);
  ASSERT_FALSE(bomb.ok());
  EXPECT_NE(bomb.error().message().find("excessive aliasing"), std::string::npos);

  // The brackets balance, so depth is the only thing wrong with this text.
  auto deep = parseFirstDocument(std::string(10000, '[') + std::string(10000, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "yaml: line 1: document nests deeper than 512 levels");

  // An alias needs an anchor defined earlier in the document.
  auto unknown = parseFirstDocument("a: *missing\n");
  ASSERT_FALSE(unknown.ok());

  auto syntax = parseFirstDocument("a: [1\nb: 2\n");
  ASSERT_FALSE(syntax.ok());
  // rfind from position 0 finds the text only at the very start, so this checks a prefix.
  EXPECT_EQ(syntax.error().message().rfind("yaml: line ", 0), 0u) << syntax.error().message();
}

}  // namespace
}  // namespace qh::yaml
