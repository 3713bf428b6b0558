// Lexical path operations.
#include <gtest/gtest.h>

#include "base/path.h"

namespace qh {
namespace {

TEST(PathTest, JoinAndCleanAreLexical) {
  EXPECT_EQ(path::join("a", "/b"), "a/b");
  EXPECT_EQ(path::join("/a/b", "../c"), "/a/c");
  EXPECT_EQ(path::join("a", "../../c"), "../c");
  EXPECT_EQ(path::clean("/../x//y/."), "/x/y");
  EXPECT_EQ(path::clean(""), ".");
  EXPECT_EQ(path::base("a/b.exe"), "b.exe");
  EXPECT_EQ(path::dir("a/b.exe"), "a");
  EXPECT_EQ(path::ext("a.b/c"), "");
  EXPECT_EQ(path::ext("c.tar.gz"), ".gz");
  bool ok;
  EXPECT_EQ(path::rel("/a/b", "/a/c/d", &ok), "../c/d");
  EXPECT_TRUE(ok);
}

TEST(PathTest, IsWithinComparesWholeElements) {
  EXPECT_TRUE(path::isWithin("/out/App-v1", "/out/App-v1"));
  EXPECT_TRUE(path::isWithin("/out/App-v1/", "/out/App-v1/package/a"));
  EXPECT_TRUE(path::isWithin("/out/App-v1", "/out/App-v1/x/../y"));
  EXPECT_TRUE(path::isWithin("/", "/etc"));
  EXPECT_TRUE(path::isWithin("./res", "res/a"));
  EXPECT_FALSE(path::isWithin("/out/App-v1", "/out/App-v10/a"));
  EXPECT_FALSE(path::isWithin("/out/App-v1", "/out/App-v1/../b"));
  EXPECT_FALSE(path::isWithin("/out/app-v1", "/out/App-v1/a"));
}

}  // namespace
}  // namespace qh
