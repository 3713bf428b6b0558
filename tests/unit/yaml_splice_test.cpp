// Edits spliced into the original text: style, anchors and surroundings kept.
#include <gtest/gtest.h>

#include <string>

#include "base/yaml_parse.h"
#include "base/yaml_splice.h"

namespace qh::yaml {
namespace {

// Changes values in a parsed tree and splices them into the text it came from, leaving the other
// bytes alone. Node positions refer to that text, so spliceEdits must get the very text that was
// parsed.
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
  auto out = spliceEdits(text, *doc->root);
  ASSERT_TRUE(out.ok());
  // 007 gains quotes because it would read as a number, the alias gives way to plain text, and the
  // block scalar becomes one quoted line.
  EXPECT_EQ(*out, "a: &x \"007\"   # note\nb: 'x''y'\nc: plain\nd:\n  flat\nf: \"two\\nlines\"\n\ng: end\n");
  auto back = parseFirstDocument(*out);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->root->pairs[3].second->value, "flat");
  EXPECT_EQ(back->root->pairs[4].second->value, "two\nlines");
}

TEST(YamlSpliceTest, RefusesUtf16Text) {
  // The length is given because the text holds zero bytes: 2 for the byte order mark and 10 for
  // five characters.
  std::string text(
      "\xff\xfe"
      "a\0:\0 \0"
      "1\0\n\0",
      12);
  auto doc = parseFirstDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_FALSE(spliceEdits(text, *doc->root).ok());
}

}  // namespace
}  // namespace qh::yaml
