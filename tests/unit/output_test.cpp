#include "util/output.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace qh::util {
namespace {

struct Printer {
  StringSink out, err;
  Output output{out, err};
};

TEST(OutputTest, TableAlignsColumnsAndPadsTheLastOne) {
  Printer p;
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

TEST(OutputTest, UploadProgressBarEndsWithOneLineBreak) {
  Printer p;
  auto bar = p.output.uploadProgressBar(1000, "setup.exe");
  bar->add(400);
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
  ASSERT_GE(cleared.size(), drawn.size() + 1);
  EXPECT_EQ(cleared, "\r" + std::string(cleared.size() - 2, ' ') + "\r");
  EXPECT_EQ(p.out.text().find('\n'), std::string::npos);
}

TEST(OutputTest, ProgressBarSetNeverGoesBackNorPastTheTotal) {
  StringSink sink;
  ProgressBar bar(sink, 100, "up", ProgressBarStyle{});
  bar.set(60);
  bar.set(30);
  EXPECT_EQ(bar.current(), 60);
  bar.set(500);
  EXPECT_EQ(bar.current(), 100);
  EXPECT_EQ(sink.text().back(), '\n');
}

TEST(OutputTest, SpinnerRedrawsInPlaceAndClearsItsLine) {
  Printer p;
  {
    auto spinner = p.output.newSpinner("wait");
    spinner->advance();
    spinner->finish();
    spinner->advance();
  }
  EXPECT_EQ(p.out.text(), "\rwait [=         ]\rwait [ =        ]\r" + std::string(17, ' ') + "\r");
}

}  // namespace
}  // namespace qh::util
