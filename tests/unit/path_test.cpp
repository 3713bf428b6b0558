// Lexical path operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path.h"

namespace qh {
namespace {

TEST(PathTest, JoinAndCleanAreLexical) {
  EXPECT_EQ(path::join("a", "/b"), "a/b");
  // The pieces are joined first and cleaned after, so the ".." takes back "b".
  EXPECT_EQ(path::join("/a/b", "../c"), "/a/c");
  // In a relative path a ".." with nothing left to take back stays, while at the root it is
  // dropped, as the rooted case below shows.
  EXPECT_EQ(path::join("a", "../../c"), "../c");
  EXPECT_EQ(path::clean("/../x//y/."), "/x/y");
  EXPECT_EQ(path::clean(""), ".");
  EXPECT_EQ(path::base("a/b.exe"), "b.exe");
  EXPECT_EQ(path::dir("a/b.exe"), "a");
  // The dot belongs to the folder "a.b", not to the last element.
  EXPECT_EQ(path::ext("a.b/c"), "");
  EXPECT_EQ(path::ext("c.tar.gz"), ".gz");
  bool ok;
  // The shared part is "/a": one ".." leaves "b", then "c/d" goes down.
  EXPECT_EQ(path::rel("/a/b", "/a/c/d", &ok), "../c/d");
  EXPECT_TRUE(ok);
}

TEST(PathTest, IsWithinComparesWholeElements) {
  EXPECT_TRUE(path::isWithin("/out/App-v1", "/out/App-v1"));
  EXPECT_TRUE(path::isWithin("/out/App-v1/", "/out/App-v1/package/a"));
  EXPECT_TRUE(path::isWithin("/out/App-v1", "/out/App-v1/x/../y"));
  EXPECT_TRUE(path::isWithin("/", "/etc"));
  EXPECT_TRUE(path::isWithin("./res", "res/a"));
  // "App-v10" begins with the text "App-v1" but is another element, so comparing plain prefixes
  // would be wrong here.
  EXPECT_FALSE(path::isWithin("/out/App-v1", "/out/App-v10/a"));
  EXPECT_FALSE(path::isWithin("/out/App-v1", "/out/App-v1/../b"));
  EXPECT_FALSE(path::isWithin("/out/app-v1", "/out/App-v1/a"));
}

TEST(PathTest, AnyElementVisitsEveryElementInOrderAndStopsAtTheFirstThatHolds) {
  // Empty elements count too: the four slashes of "/a//b/" give five elements, and the empty path
  // gives one.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"a/b/c", {"a", "b", "c"}},
      {"", {""}},
      {"/a//b/", {"", "a", "", "b", ""}},
      {"./x", {".", "x"}},
  };
  for (const auto& [p, elements] : cases) {
    std::vector<std::string> seen;
    EXPECT_FALSE(path::anyElement(p, [&](std::string_view e) {
      seen.emplace_back(e);
      return false;
    }));
    EXPECT_EQ(seen, elements) << p;
  }
  std::vector<std::string> seen;
  EXPECT_TRUE(path::anyElement("a/stop/c", [&](std::string_view e) {
    seen.emplace_back(e);
    return e == "stop";
  }));
  // "c" is missing because the visit ended at "stop".
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "stop"}));
}

}  // namespace
}  // namespace qh
