// Brace alternatives of file-selection patterns, and their count taken
// without expanding.
#include <gtest/gtest.h>

#include <random>

#include "util/brace_expansion.h"

namespace qh::util {
namespace {

using Patterns = std::vector<std::string>;

TEST(BraceExpansionTest, ExpandsTheFirstGroupAndWhatItsAlternativesHold) {
  struct Case {
    std::string pattern;
    Patterns want;
  } cases[] = {
      {"x.{a,b}", {"x.a", "x.b"}},
      {"{a,b}{c,d}", {"ac", "ad", "bc", "bd"}},
      {"{a,{b,c}d}", {"a", "bd", "cd"}},
      {"{a,}x", {"ax", "x"}},
      // The first group decides: without a "," or unclosed, nothing expands.
      {"{a}{b,c}", {"{a}{b,c}"}},
      {"{a{b,c}", {"{a{b,c}"}},
      {"{a,b}{c}{d,e}", {"a{c}{d,e}", "b{c}{d,e}"}},
      {"{a{b}c,d}{x,y}", {"a{b}c{x,y}", "dx", "dy"}},
      {"{a,b}{", {"a{", "b{"}},
      {"}{a,b}", {"}a", "}b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expandBracePatterns(c.pattern), c.want) << c.pattern;
    EXPECT_EQ(countBraceExpansions(c.pattern, 100), c.want.size()) << c.pattern;
  }
}

// Every short text over the characters that matter, plus random longer ones.
TEST(BraceExpansionTest, CountAgreesWithTheExpansion) {
  const std::string alphabet = "{},a";
  std::vector<std::string> texts = {""};
  for (size_t length = 1, from = 0; length <= 7; length++) {
    size_t to = texts.size();
    for (size_t i = from; i < to; i++) {
      for (char c : alphabet) texts.push_back(texts[i] + c);
    }
    from = to;
  }
  std::mt19937 random(25);
  for (int i = 0; i < 3000; i++) {
    std::string text;
    for (size_t n = random() % 24; n > 0; n--) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    uint64_t expanded = expandBracePatterns(text).size();
    ASSERT_EQ(countBraceExpansions(text, 1'000'000), expanded) << text;
    ASSERT_EQ(countBraceExpansions(text, 2), std::min<uint64_t>(expanded, 3)) << text;
  }
}

TEST(BraceExpansionTest, CountSaturatesWithoutExpanding) {
  std::string groups;
  for (int i = 0; i < 200; i++) groups += "{a,b}";
  EXPECT_EQ(countBraceExpansions(groups, 1024), 1025u);
  // Nesting is counted without recursion: each level adds one alternative.
  std::string nested;
  for (int i = 0; i < 100'000; i++) nested += "{x,";
  nested += "a" + std::string(100'000, '}');
  EXPECT_EQ(countBraceExpansions(nested, 1'000'000), 100'001u);
  EXPECT_EQ(countBraceExpansions(std::string(100'000, '{') + "a,b" + std::string(100'000, '}'), 1024), 1u);
}

}  // namespace
}  // namespace qh::util
