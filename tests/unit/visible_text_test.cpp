// Text shown on a terminal: control characters and bytes that are not UTF-8
// become escapes; everything else, and layout where it is kept, stays.
#include "base/visible_text.h"

#include <gtest/gtest.h>

namespace qh {
namespace {

TEST(VisibleTextTest, ControlCharactersBecomeEscapes) {
  struct Case {
    std::string text, oneLine, lines;
  } cases[] = {
      {"plain Ärger \\ 日本", "plain Ärger \\ 日本", "plain Ärger \\ 日本"},
      {"demo\x1b]0;TITLE\a\x1b[2J", "demo\\x1b]0;TITLE\\x07\\x1b[2J", "demo\\x1b]0;TITLE\\x07\\x1b[2J"},
      {"id\nApp ID: forged", "id\\x0aApp ID: forged", "id\nApp ID: forged"},
      {"a\r\nb\tc", "a\\x0d\\x0ab\\x09c", "a\r\nb\tc"},
      {"over\rwrite", "over\\x0dwrite", "over\\x0dwrite"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nul\\x00del\\x7f"},
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\u009b31m", "c1 \\u009b31m"},
      {"bare \x9b"
       "31m and \xff",
       "bare \\x9b31m and \\xff", "bare \\x9b31m and \\xff"},
      // Bidirectional controls, invisible marks and separators.
      {"evil\u202Eexe.txt", "evil\\u202eexe.txt", "evil\\u202eexe.txt"},
      {"\u202A\u202D|\u2066\u2067\u2068\u2069", "\\u202a\\u202d|\\u2066\\u2067\\u2068\\u2069",
       "\\u202a\\u202d|\\u2066\\u2067\\u2068\\u2069"},
      {"zero\u200Bwidth\u200E\u200F", "zero\\u200bwidth\\u200e\\u200f", "zero\\u200bwidth\\u200e\\u200f"},
      {"line\u2028para\u2029", "line\\u2028para\\u2029", "line\\u2028para\\u2029"},
      {"\uFEFFbom", "\\ufeffbom", "\\ufeffbom"},
      {"\u2010 \u2030 \u206A stay", "\u2010 \u2030 \u206A stay", "\u2010 \u2030 \u206A stay"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(visibleText(c.text), c.oneLine) << c.text;
    EXPECT_EQ(visibleLines(c.text), c.lines) << c.text;
  }
}

}  // namespace
}  // namespace qh
