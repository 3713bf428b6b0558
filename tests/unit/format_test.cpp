/*
 * Checks the printf-like formatter and the errors built on it. The first test evaluates a table of
 * format calls and compares each with its exact text, covering quoting, cutting, rounding, padding
 * and a wrong number of arguments. The second builds a chain of errors with %w and checks that
 * identity, not text, decides whether one error is found in another.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace qh {
namespace {

// The count is of copies, not bytes: 200 copies of a two-byte character are 400 bytes but 200
// characters, which tells the two limits apart.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct FormatCase {
  std::string got;
  std::string want;
};

TEST(FormatTest, VerbsPrintAsTheMessagesExpect) {
  Error inner = newError("disk full");
  // 1.25 is exact in binary and rounds half to even, giving 1.2; 2.05 is stored slightly below its
  // value and gives 2.0. Too few arguments print a <missing> mark and surplus ones an <extra: ...>
  // mark, instead of failing.
  std::vector<FormatCase> cases = {
      {format("%s and %s", "a", std::string("b")), "a and b"},
      {format("%d items, %d left", 3, -2), "3 items, -2 left"},
      {format("%d", uint64_t{18446744073709551615ull}), "18446744073709551615"},
      {format("%v", std::vector<std::string>{"a", "b", "c"}), "[a b c]"},
      {format("%v", std::vector<std::string>{}), "[]"},
      {format("%q", "say \"hi\"\n\ttab\\"), "\"say \\\"hi\\\"\\n\\ttab\\\\\""},
      {format("%q", "caf\xc3\xa9 \x01\x7f"), "\"caf\xc3\xa9 \\x01\\x7f\""},
      {format("%q", "\xff"), "\"\\xff\""},
      {format("%q", std::vector<std::string>{"a b", "c"}), "[\"a b\" \"c\"]"},
      // Quoted values are cut after 200 characters, not bytes; %s is not.
      {format("%q", std::string(200, 'n')), "\"" + std::string(200, 'n') + "\""},
      {format("%q", std::string(10 << 20, 'n')), "\"" + std::string(200, 'n') + "\u2026\""},
      {format("%q", repeat("\xc3\xa9", 201)), "\"" + repeat("\xc3\xa9", 200) + "\u2026\""},
      {format("%q", std::vector<std::string>{std::string(201, 'n')}), "[\"" + std::string(200, 'n') + "\u2026\"]"},
      {format("%s", std::string(201, 'n')), std::string(201, 'n')},
      {format("%v", inner), "disk full"},
      {format("%v", Error()), "<no error>"},
      {format("%.1f KB", 1.25), "1.2 KB"},
      {format("%.1f", 2.05), "2.0"},
      {format("%v", 2.5), "2.5"},
      {format("%v", true), "true"},
      {format("%016x", uint64_t{0xabc}), "0000000000000abc"},
      {format("%x", "hi"), "6869"},
      {format("%5s|%-5s|", "ab", "cd"), "   ab|cd   |"},
      {format("%03d", 7), "007"},
      {format("100%%"), "100%"},
      {formatArgs("%s %s", {FmtArg("only")}), "only <missing>"},
      {formatArgs("%s", {FmtArg("a"), FmtArg("b")}), "a <extra: b>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, WrappingKeepsIdentityThroughTwoLayers) {
  Error sentinel = newError("project config file not found");
  Error middle = errorf("failed to read config file: %w", sentinel);
  Error outer = errorf("build failed: %w", middle);
  EXPECT_EQ(outer.message(), "build failed: failed to read config file: project config file not found");
  EXPECT_TRUE(is(outer, sentinel));
  EXPECT_TRUE(is(outer, middle));
  // cause() goes one layer down, to middle; is() walks on to the sentinel.
  EXPECT_TRUE(outer.cause().sameAs(middle));

  // Equal text is not enough: each newError call makes an error with an identity of its own.
  Error lookalike = newError("project config file not found");
  EXPECT_FALSE(is(outer, lookalike));
  // %v copies only the text, so the message reads alike but the link to the sentinel is gone. The
  // first 14 characters below are "build failed: ".
  Error printedOnly = errorf("build failed: %v", sentinel);
  EXPECT_EQ(printedOnly.message(), outer.message().substr(0, 14) + "project config file not found");
  EXPECT_FALSE(is(printedOnly, sentinel));
}

}  // namespace
}  // namespace qh
