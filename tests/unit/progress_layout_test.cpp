/*
 * Checks how a progress line is fitted to a number of columns by comparing whole lines with the
 * text expected. The limits step down past each threshold, so neighbouring cases show which part
 * gives way next, and 0 means no limit. Further tests use text whose bytes, characters and columns
 * differ, and a sweep over widths checks that the line never exceeds its limit or breaks a
 * character.
 */
#include "util/progress_layout.h"

#include <gtest/gtest.h>

#include "base/display_width.h"
#include "base/utf8.h"

namespace qh::util {
namespace {

const ProgressFigures kHalfway{"Uploading Demo-Setup-1.0.0.exe", 0.5, "1.2 MB", "2.4 MB", "3.4 MB", "1s", "2s"};
const std::string kBar = "[===============>              ]";

TEST(ProgressLayoutTest, PartsGoInOrderThenTheNameShortensThenTheBarNarrows) {
  const std::string name = "Uploading Demo-Setup-1.0.0.exe";
  struct Case {
    size_t columns;
    std::string want;
  };
  // The full line is 30 + 6 + 32 + 26 + 8 = 102 columns. The rate goes first, then the times, then
  // the sizes, which leaves 68. The name then shrinks to 10 columns, reached at 48, and after it
  // the bar; at 20 the end of the line is cut off.
  std::vector<Case> cases = {
      {0, name + "  50% " + kBar + " (1.2 MB/2.4 MB, 3.4 MB/s) [1s:2s]"},
      {102, name + "  50% " + kBar + " (1.2 MB/2.4 MB, 3.4 MB/s) [1s:2s]"},
      {101, name + "  50% " + kBar + " (1.2 MB/2.4 MB) [1s:2s]"},
      {91, name + "  50% " + kBar + " (1.2 MB/2.4 MB)"},
      {83, name + "  50% " + kBar},
      {68, name + "  50% " + kBar},
      {67, "Uploading Demo-Setup-1.0.0.e\xe2\x80\xa6  50% " + kBar},
      {48, "Uploading\xe2\x80\xa6  50% " + kBar},
      {47, "Uploading\xe2\x80\xa6  50% [==============>              ]"},
      {24, "Uploading\xe2\x80\xa6  50% [===>  ]"},
      {20, "Uploading\xe2\x80\xa6  50% [==>"},
  };
  for (const Case& c : cases) {
    std::string line = layoutProgressLine(kHalfway, ProgressBarStyle{}, c.columns);
    EXPECT_EQ(line, c.want) << "columns " << c.columns;
    if (c.columns) {
      EXPECT_LE(utf8::countRunes(line), c.columns) << line;
    }
  }
}

TEST(ProgressLayoutTest, ShortDescriptionsAndWideBarCharactersCountAsCharacters) {
  ProgressFigures figures{"up", 1.0, "5 B", "5 B", "5 B", "0s", "0s"};
  EXPECT_EQ(layoutProgressLine(figures, ProgressBarStyle{}, 0),
            "up 100% [==============================] (5 B/5 B, 5 B/s) [0s:0s]");
  // Each block is three bytes but one column: 8 + 6 + 10 = 24, an exact fit that counting bytes
  // would miss.
  ProgressBarStyle blocks{4, "\xe2\x96\x88", "\xe2\x96\x88", " ", "|", "|"};
  EXPECT_EQ(layoutProgressLine(figures, blocks, 24),
            "up 100% |\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88\xe2\x96\x88| (5 B/5 B)");
}

TEST(ProgressLayoutTest, WideCharactersTakeTwoColumnsAndAreNeverCutInHalf) {
  // "Uploading " and seven wide characters: 24 columns in 17 characters.
  const std::string head =
      "Uploading \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x82\xa2\xe3\x83\x97\xe3\x83\xaa";
  const std::string ellipsis = "\xe2\x80\xa6";
  ProgressFigures wide = kHalfway;
  wide.description = head + "-Setup-1.0.0.zip";  // the line without figures: 78 columns
  struct Case {
    size_t columns;
    std::string want;
  };
  // The percentage and the bar take 38 columns. At 56 that leaves 18 with the ellipsis; 19 bytes
  // are "Uploading " and three wide characters, 16 columns, so the line ends one short.
  std::vector<Case> cases = {
      {78, wide.description + "  50% " + kBar},
      {75, head + "-Setup-1.0.0" + ellipsis + "  50% " + kBar},
      // 17 columns for the name: the fourth wide character would need an 18th.
      {56, head.substr(0, 19) + ellipsis + "  50% " + kBar},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layoutProgressLine(wide, ProgressBarStyle{}, c.columns), c.want) << "columns " << c.columns;
  }
  for (size_t columns = 1; columns <= 120; ++columns) {
    std::string line = layoutProgressLine(wide, ProgressBarStyle{}, columns);
    EXPECT_LE(displayWidth(line), columns) << line;
    EXPECT_TRUE(utf8::valid(line)) << line;
  }
}

}  // namespace
}  // namespace qh::util
