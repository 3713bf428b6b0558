// The YAML layer: source positions as byte offsets, bounded aliases, and
// scalars written so that every reader gets the same text back.
#include <gtest/gtest.h>

#include <string>

#include "base/yaml_parse.h"
#include "base/yaml_scalar.h"
#include "base/yaml_splice.h"

namespace qh::yaml {
namespace {

// Cuts out the source text a node covers, taking start and contentEnd as byte offsets. It gives
// the right text only for the same string the node was parsed from.
std::string span(std::string_view text, const Node& node) {
  return std::string(text.substr(node.start, node.contentEnd - node.start));
}

TEST(YamlParseTest, PositionsAreByteOffsets) {
  // libyaml counts characters; a BOM, multi-byte letters and CRLF must not shift offsets.
  std::string text = "\xef\xbb\xbf" "name: \"Caf\xc3\xa9 \xe2\x9c\x93\"\r\n\xc3\xa9t\xc3\xa9: &e [1, 2]\r\nlast: *e\r\nlit: |\r\n  x\r\n\r\n";
  auto doc = parseFirstDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const Node& root = *doc->root;
  ASSERT_EQ(root.pairs.size(), 4u);
  EXPECT_EQ(span(text, *root.pairs[0].second), "\"Caf\xc3\xa9 \xe2\x9c\x93\"");
  EXPECT_EQ(root.pairs[0].second->style, ScalarStyle::DoubleQuoted);
  EXPECT_EQ(span(text, *root.pairs[1].first), "\xc3\xa9t\xc3\xa9");
  // The span of an anchored value begins at its anchor, not at the bracket.
  EXPECT_EQ(span(text, *root.pairs[1].second), "&e [1, 2]");
  EXPECT_EQ(root.pairs[1].second->line, 2u);
  const Node& alias = *root.pairs[2].second;
  EXPECT_EQ(alias.kind, Kind::Alias);
  EXPECT_EQ(span(text, alias), "*e");
  // The alias node is its own small node; resolve follows it to the anchored sequence [1, 2],
  // hence two items.
  EXPECT_EQ(resolve(alias).items.size(), 2u);
  // A block scalar's content ends before its trailing line breaks.
  EXPECT_EQ(span(text, *root.pairs[3].second), "|\r\n  x");
  // The value differs from its source span: CRLF is read as one \n, and a plain | keeps a single
  // final break however many blank lines follow.
  EXPECT_EQ(root.pairs[3].second->value, "x\n");
}

TEST(YamlParseTest, OnlyTheFirstDocumentIsRead) {
  // The second document has an unclosed bracket, so success here proves that reading stops at the
  // --- line.
  auto doc = parseFirstDocument("a: 1\n---\nb: [unclosed\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->root->pairs.size(), 1u);
  auto none = parseFirstDocument("# only a comment\n");
  ASSERT_TRUE(none.ok());
  // A stream without a document is a success with a null root, so callers must check root before
  // they follow it.
  EXPECT_EQ(none->root, nullptr);
}

TEST(YamlParseTest, RefusesRunawayAliasesAndNesting) {
  // Each line after the first holds ten aliases of the line before. From a to k that makes eleven
  // levels, so about 500 bytes of text would expand to 10^11 scalars.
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

  // The brackets balance, so the syntax is valid and depth is the one reason to refuse it.
  auto deep = parseFirstDocument(std::string(10000, '[') + std::string(10000, ']'));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().message(), "yaml: line 1: document nests deeper than 512 levels");

  auto unknown = parseFirstDocument("a: *missing\n");
  ASSERT_FALSE(unknown.ok());

  auto syntax = parseFirstDocument("a: [1\nb: 2\n");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().message().rfind("yaml: line ", 0), 0u) << syntax.error().message();
}

TEST(YamlScalarTest, TextsThatReadAsOtherTypesAreQuoted) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Quotes go on whatever some reader could take for another type or for syntax: 1:30 is a base-60
  // number in YAML 1.1, << a merge key, and " #" starts a comment. Near misses stay plain, such as
  // 1.2.3 with its two dots or -dash with no space after the dash.
  const std::vector<Case> cases = {
      {"cloud", "cloud"},         {"app_123", "app_123"},     {"1.2.3", "1.2.3"},
      {"v1.10", "v1.10"},         {"0123", "\"0123\""},       {"42", "\"42\""},
      {"1.10", "\"1.10\""},       {"1e3", "\"1e3\""},         {"0x1F", "\"0x1F\""},
      {"1_000", "\"1_000\""},     {"1:30", "\"1:30\""},       {".inf", "\".inf\""},
      {"yes", "\"yes\""},         {"Off", "\"Off\""},         {"y", "\"y\""},
      {"~", "\"~\""},             {"null", "\"null\""},       {"", "\"\""},
      {"2024-01-02", "\"2024-01-02\""}, {"<<", "\"<<\""},     {"- x", "\"- x\""},
      {"a: b", "\"a: b\""},       {"a #b", "\"a #b\""},       {" lead", "\" lead\""},
      {"*ref", "\"*ref\""},       {"line\nbreak", "\"line\\nbreak\""},
      {"say \"hi\"", "say \"hi\""}, {"-dash", "-dash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringScalar(c.text, false), c.written) << c.text;
    // What we write reads back as the same string.
    auto doc = parseFirstDocument("k: " + c.written + "\n");
    ASSERT_TRUE(doc.ok()) << c.text;
    const Node& value = *doc->root->pairs[0].second;
    EXPECT_EQ(value.value, c.text);
  }
  // With the flag set a comma forces quotes, because inside a flow sequence it would split the
  // item in two.
  EXPECT_EQ(stringScalar("a,b", true), "\"a,b\"");
  EXPECT_EQ(stringScalar("a,b", false), "a,b");
  // Recognised in linear time, however long the text.
  std::string digits(100'000, '7');
  EXPECT_EQ(stringScalar(digits, false), "\"" + digits + "\"");
  // The x spoils the number at the very last character, the worst case for a matcher that
  // backtracks.
  EXPECT_EQ(stringScalar(digits + "x", false), digits + "x");
}

TEST(YamlSpliceTest, ChangedValuesKeepStyleAnchorAndSurroundings) {
  std::string text = "a: &x old   # note\nb: 'it''s'\nc: *x\nd:\n  e: 1\nf: |\n  text\n\ng: end\n";
  auto doc = parseFirstDocument(text);
  ASSERT_TRUE(doc.ok());
  auto& pairs = doc->root->pairs;
  setStringValue(*pairs[0].second, "007");
  setStringValue(*pairs[1].second, "x'y");
  setStringValue(*pairs[2].second, "plain");
  setStringValue(*pairs[3].second, "flat");
  setStringValue(*pairs[4].second, "two\nlines");
  // The node offsets refer to the text as parsed, so the splice needs that same text together with
  // the edited tree.
  auto out = spliceEdits(text, *doc->root);
  ASSERT_TRUE(out.ok());
  // 007 gains quotes because it would read as a number, the single-quoted value doubles its inner
  // quote, and the alias gives way to plain text while &x stays. The mapping under d becomes a
  // scalar on the same indented line.
  EXPECT_EQ(*out, "a: &x \"007\"   # note\nb: 'x''y'\nc: plain\nd:\n  flat\nf: \"two\\nlines\"\n\ng: end\n");
  auto back = parseFirstDocument(*out);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->root->pairs[3].second->value, "flat");
  EXPECT_EQ(back->root->pairs[4].second->value, "two\nlines");
}

TEST(YamlSpliceTest, RefusesUtf16Text) {
  // The length is given because the literal holds zero bytes: 2 for the byte order mark and 10 for
  // five characters. The literal is split so that \xfe does not absorb the a, nor \0 the digit 1.
  std::string text("\xff\xfe" "a\0:\0 \0" "1\0\n\0", 12);
  auto doc = parseFirstDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_FALSE(spliceEdits(text, *doc->root).ok());
}

}  // namespace
}  // namespace qh::yaml
