// The bar on a descriptor whose width comes from COLUMNS, changed between
// draws as a window is resized: what each draw and blank writes.
#include "util/progress_bar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::util {
namespace {

using qh::testing::readFile;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;

// 67 columns. With the percentage and the bar that is more than 80, so the line has to be
// shortened to the room given at both widths used below.
const char* const kLongName = "Uploading Demo-Setup-1.0.0-with-a-long-name-for-a-narrow-window.zip";

// A file standing in for the terminal.
struct Terminal {
  // The order of the members matters: fd is opened inside dir, and sink is built on fd. On
  // destruction the descriptor is closed before the directory goes.
  TempDir dir;
  int fd = ::open(dir.file("screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  FdSink sink{fd};
  ~Terminal() { ::close(fd); }

  // Each piece written between carriage returns and line breaks.
  std::vector<std::string> writes() const {
    std::vector<std::string> pieces;
    std::string text = readFile(dir.file("screen"));
    size_t start = 0;
    // The index runs one past the end so that a last piece without a terminator is still taken.
    // Empty pieces are skipped: "\rab\r  " gives "ab" and two blanks.
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    return pieces;
  }
};

TEST(ProgressBarTest, DrawsLeaveTheEchoRoomAndPadOnlyUpToTheWidthTheyHaveNow) {
  Terminal t;
  std::vector<std::string> before;
  {
    ScopedEnv wide("COLUMNS", "80");
    ProgressBar bar(t.sink, 1000, kLongName, ProgressBarStyle{});
    // The constructor draws at once. At 80 columns it keeps 3 free, hence 77.
    before = t.writes();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(utf8::countRunes(before[0]), 77u) << before[0];
    ScopedEnv narrow("COLUMNS", "40");
    bar.finish();
  }
  std::vector<std::string> after = t.writes();
  ASSERT_EQ(after.size(), 2u);
  // At 40 columns the line takes 37, and padding over the longer old one stops at 39, a column
  // short of the row.
  EXPECT_EQ(utf8::countRunes(after[1]), 39u) << "the redraw pads over the old line as far as a row goes: " << after[1];
  EXPECT_TRUE(after[1].find("100% [") != std::string::npos) << after[1];
}

TEST(ProgressBarTest, TheBlankCoversAnEchoBesideTheBarWithinTheRow) {
  struct Case {
    const char* name;
    const char* drawnAt;
    const char* blankedAt;
    // The drawn width plus 2 for the echo, but at most one less than the row: 37 + 2 = 39, then 77
    // + 2 cut to 39, then 37 + 2 with room to spare.
    size_t covered;
  };
  const Case cases[] = {
      {"the bar and the two columns of a \"^C\" right of it", "40", "40", 39},
      {"after narrowing, the row and no more", "80", "40", 39},
      {"after widening, the old line and its echo", "40", "80", 39},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t;
    ScopedEnv drawn("COLUMNS", c.drawnAt);
    ProgressBar bar(t.sink, 1000, kLongName, ProgressBarStyle{});
    ScopedEnv blanked("COLUMNS", c.blankedAt);
    bar.clear();
    std::vector<std::string> pieces = t.writes();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[1], std::string(c.covered, ' '));
  }
}

TEST(ProgressBarTest, RedrawsNoMoreOftenThanItsIntervalWithTheRateAndTimesOfItsClock) {
  StringSink sink;
  // The bar reads this variable through the lambda, so the test moves time by hand and never
  // sleeps.
  std::chrono::steady_clock::time_point now{};
  ProgressBar bar(sink, 1000, "up", ProgressBarStyle{}, nullptr, [&] { return now; });
  now += std::chrono::milliseconds(10);
  bar.add(100);
  std::string drawn = sink.text();
  EXPECT_EQ(drawn.find("10%"), std::string::npos) << "an advance within the interval draws nothing: " << drawn;
  // Two seconds in all, with 500 of 1000 bytes done: 250 B/s, and 2 s for the rest. Half of the 30
  // cells are "=", followed by the head and 14 blanks.
  now += std::chrono::milliseconds(1990);
  bar.add(400);
  std::string redrawn = sink.text().substr(drawn.size());
  EXPECT_TRUE(redrawn.ends_with(" 50% [" + std::string(15, '=') + ">" + std::string(14, ' ') +
                                "] (500 B/1.0 kB, 250 B/s) [2s:2s]"))
      << redrawn;
}

}  // namespace
}  // namespace qh::util
