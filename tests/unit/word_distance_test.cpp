// How near two words are, and which known word a mistyped one may mean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/word_distance.h"

namespace qh {
namespace {

TEST(WordDistanceTest, CountsInsertionsDeletionsAndReplacements) {
  EXPECT_EQ(editDistance("", ""), 0u);
  EXPECT_EQ(editDistance("target", "targets"), 1u);
  EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(editDistance("form", "from"), 2u);
  EXPECT_EQ(editDistance("abc", ""), 3u);
}

TEST(WordDistanceTest, ClosestWordIsTheOneNearCandidate) {
  const std::vector<std::string> package = {"name", "targets", "artifactName", "icon", "windows"};
  const std::vector<std::string> entry = {"from", "to"};
  struct Case {
    std::string typed;
    std::vector<std::string> candidates;
    std::string closest;
  } cases[] = {
      {"target", package, "targets"},
      {"artifactname", package, "artifactName"},  // letter case alone
      {"ICON", package, "icon"},
      {"windowz", package, "windows"},
      {"form", entry, "from"},
      {"tu", entry, "to"},
      {"x", entry, ""},               // one edit is more than half of one letter
      {"artifact", package, ""},      // too far from everything
      {"nme", {"name", "nmae"}, ""},  // two equally close: no guess
      {"abc", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(closestWord(c.typed, c.candidates), c.closest) << c.typed;
}

}  // namespace
}  // namespace qh
