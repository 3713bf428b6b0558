/*
 * Checks what the terminal printer and its progress bars write, by letting them write into
 * strings. Printer holds one string for each stream and a clock that does not advance by itself,
 * so a redraw in a test has a known cause. Several bar tests copy the text so far, act, then
 * examine only what was appended. Where a redraw overwrites a longer one, shownLine replays the
 * carriage returns to get the line left on screen.
 */
#include "util/output.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/format.h"
#include "base/strings.h"

namespace qh::util {
namespace {

// A clock that stands still until a test moves it on.
struct StoppedClock {
  std::chrono::steady_clock::time_point now{};
  ProgressBar::Clock read() {
    // The function reads now through this object, so moving now on is seen by bars already made;
    // the clock must stay at its address and outlive them.
    return [this] { return now; };
  }
};

// Its progress bars see a stopped clock: they redraw only when they must.
struct Printer {
  // Order matters: members are built as declared, and output is given the two strings and the
  // clock, so it comes last.
  StringSink out, err;
  StoppedClock clock;
  Output output{out, err, 0, clock.read()};
};

TEST(OutputTest, TableAlignsColumnsAndPadsTheLastOne) {
  Printer p;
  // Columns are as wide as their widest cell, with three spaces between. A third cell in a
  // two-column row is dropped, and a missing one is padded as if empty.
  p.output.table({"id", "name"}, {{"1", "alpha"}, {"22", "b"}, {"3", "c", "ignored"}, {"4"}});
  EXPECT_EQ(p.out.text(),
            "ID   NAME \n"
            "1    alpha\n"
            "22   b    \n"
            "3    c    \n"
            "4         \n");
  Printer empty;
  empty.output.table({"id"}, {});
  EXPECT_EQ(empty.out.text(), "ID\n");
}

TEST(OutputTest, LinesGoToTheirStreams) {
  Printer p;
  p.output.info("info");
  p.output.field("Setup", "a.exe");
  p.output.warning("careful");
  p.output.warn("careful");
  p.output.errorDetail("Failed to list apps", errorf("request: %w", newError("boom")));
  p.output.step(1, 3, "step");
  EXPECT_EQ(p.out.text(), "info\nSetup: a.exe\n[1/3] step\n");
  EXPECT_EQ(p.err.text(), "Warning: careful\nWarning: careful\nFailed to list apps: request: boom\n");
}

// What a server sent cannot drive the terminal through any operation: one-line
// results, fields and cells show every control character, messages keep only
// their line breaks.
TEST(OutputTest, ControlCharactersAreShownNotSent) {
  const std::string name = "demo\x1b]0;TITLE\a\x1b[2J\nApp ID: forged";
  const std::string shown = "demo\\x1b]0;TITLE\\x07\\x1b[2J\\x0aApp ID: forged";
  Printer p;
  p.output.success("Created app " + name);
  p.output.heading(name);
  p.output.field("Name", name);
  p.output.table({"name", "id"}, {{name, "a1"}});
  EXPECT_EQ(p.out.text(), "Created app " + shown + "\n" + shown + "\nName: " + shown + "\nNAME" +
                              std::string(shown.size() - 4, ' ') + "   ID\n" + shown + "   a1\n");

  // A carriage return right before a line feed passes as part of the line break, while the lone
  // one in the first warning is shown as \x0d. The last line feed after the info text is the
  // printer's own.
  Printer messages;
  messages.output.info("hook said:\n\x1b[31mred\x1b[0m\r\n");
  messages.output.warning("x\ry");
  messages.output.errorDetail("Failed to list apps", newError("boom\x1b[2J\nline two"));
  messages.output.error("\a");
  EXPECT_EQ(messages.out.text(), "hook said:\n\\x1b[31mred\\x1b[0m\r\n\n");
  EXPECT_EQ(messages.err.text(), "Warning: x\\x0dy\nFailed to list apps: boom\\x1b[2J\nline two\n\\x07\n");
}

// Wide characters take two cells, combining marks none.
TEST(OutputTest, TableColumnsAreMeasuredInTerminalCells) {
  Printer p;
  // The first name sets the width at 6 cells; the accented word takes 3, so 3 spaces of padding
  // and 3 of gap follow it.
  p.output.table({"name", "id"}, {{"日本語", "a1"}, {"e\u0301te\u0301", "a2"}, {"plain", "a3"}});
  EXPECT_EQ(p.out.text(),
            "NAME     ID\n"
            "日本語   a1\n"
            "e\u0301te\u0301      a2\n"
            "plain    a3\n");
}

TEST(OutputTest, UploadProgressBarEndsWithOneLineBreak) {
  Printer p;
  auto bar = p.output.uploadProgressBar(1000, "setup.exe");
  bar->add(400);
  // 400 + 4000 is held at the total of 1000, which completes the bar and writes the line break;
  // the next add must not write a second.
  bar->add(4000);
  bar->add(10);
  std::string text = p.out.text();
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_NE(text.find("setup.exe 100% [==============================]"), std::string::npos) << text;
  EXPECT_EQ(bar->current(), 1000);
}

TEST(OutputTest, ClearedProgressBarBlanksItsLineAndDrawsNoMore) {
  Printer p;
  auto bar = p.output.uploadProgressBar(1000, "setup.exe");
  bar->add(400);
  std::string drawn = p.out.text();
  bar->clear();
  bar->add(600);
  bar->finish();
  std::string cleared = p.out.text().substr(drawn.size());
  // The drawn text is a return plus the line; blanking it takes a return, as many spaces and
  // another return, hence one more. This also keeps the subtraction below from wrapping.
  ASSERT_GE(cleared.size(), drawn.size() + 1);
  EXPECT_EQ(cleared, "\r" + std::string(cleared.size() - 2, ' ') + "\r");
  EXPECT_EQ(p.out.text().find('\n'), std::string::npos);
}

TEST(OutputTest, ProgressBarSetNeverGoesBackNorPastTheTotal) {
  StringSink sink;
  StoppedClock clock;
  ProgressBar bar(sink, 100, "up", ProgressBarStyle{}, nullptr, clock.read());
  bar.set(60);
  bar.set(30);
  EXPECT_EQ(bar.current(), 60);
  bar.set(500);
  EXPECT_EQ(bar.current(), 100);
  EXPECT_EQ(sink.text().back(), '\n');
}

// The line a terminal shows after the text: each "\r" goes back to its
// start, later characters overwrite earlier ones.
std::string shownLine(const std::string& text) {
  std::string line;
  size_t column = 0;
  for (char c : text) {
    if (c == '\r') {
      column = 0;
      continue;
    }
    // The column never passes the end of the line, so appending lands at the column. A line feed
    // is not handled, so the caller removes it first.
    if (column < line.size())
      line[column] = c;
    else
      line += c;
    ++column;
  }
  return line;
}

TEST(OutputTest, AShorterRedrawPadsOverTheLongerOne) {
  StringSink sink;
  StoppedClock clock;
  ProgressBar bar(sink, 1000000, "up", ProgressBarStyle{}, nullptr, clock.read());
  // Past the redraw interval, so this draws "1000.0 kB"; finishing draws the shorter "1.0 MB".
  clock.now += std::chrono::milliseconds(80);
  bar.set(999999);
  std::string before = sink.text();
  ASSERT_NE(before.find("1000.0 kB/1.0 MB"), std::string::npos) << before;
  bar.finish();
  std::string last = sink.text().substr(before.size());
  ASSERT_TRUE(last.ends_with("\n"));
  last.pop_back();
  // The index of the last non-space serves as the length, because the leading return is skipped:
  // with a return, "ab" and blanks it is 2, giving "ab".
  std::string finished = last.substr(1, last.find_last_not_of(' '));
  ASSERT_LT(finished.size(), shownLine(before).size()) << "the finished line is the shorter one";
  EXPECT_EQ(shownLine(before + last), finished + std::string(shownLine(before).size() - finished.size(), ' '));
}

TEST(OutputTest, LinesPrintedWhileABarIsUpStartOnABlankLine) {
  Printer p;
  auto bar = p.output.uploadProgressBarOn(p.err, 1000, "setup.exe");
  // Nothing is drawn here since the clock stands still, so the copy below holds the 0% line; 40%
  // first appears in the redraw after the warning.
  bar->set(400);
  std::string drawn = p.err.text();
  p.output.warning("Operation cancelled");
  std::string after = p.err.text().substr(drawn.size());
  std::string blank = "\r" + std::string(drawn.size() - 1, ' ') + "\r";
  ASSERT_TRUE(after.starts_with(blank + "Warning: Operation cancelled\n\r")) << after;
  // 29 is the 28 characters of the warning line plus its line feed, so what remains starts at the
  // redraw's own return.
  std::string redrawn = after.substr(blank.size() + 29);
  EXPECT_TRUE(redrawn.starts_with("\rsetup.exe  40% [")) << "the bar is drawn again below the message: " << redrawn;
  EXPECT_EQ(redrawn.find('\n'), std::string::npos);

  // A bar on the other stream is blanked and drawn again there.
  Printer q;
  auto onOut = q.output.uploadProgressBar(1000, "setup.exe");
  std::string shown = q.out.text();
  q.output.error("boom");
  EXPECT_EQ(q.err.text(), "boom\n");
  EXPECT_TRUE(q.out.text().starts_with(shown + "\r" + std::string(shown.size() - 1, ' ') + "\r\rsetup.exe   0% ["))
      << q.out.text();

  // Once the bar is gone, lines are written as they are.
  bar->clear();
  bar.reset();
  p.err.clear();
  p.output.warning("later");
  EXPECT_EQ(p.err.text(), "Warning: later\n");
}

TEST(OutputTest, SpinnerRedrawsInPlaceAndClearsItsLine) {
  Printer p;
  {
    // The first frame is drawn on creation. Finishing blanks 17 characters, 5 for "wait " and 12
    // for the bracketed frame, and neither the later advance nor the end of the scope adds
    // anything.
    auto spinner = p.output.newSpinner("wait");
    spinner->advance();
    spinner->finish();
    spinner->advance();
  }
  EXPECT_EQ(p.out.text(), "\rwait [=         ]\rwait [ =        ]\r" + std::string(17, ' ') + "\r");
}

}  // namespace
}  // namespace qh::util
