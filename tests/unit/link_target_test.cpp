// Following symbolic links to the file that a write has to replace.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/link_target.h"
#include "support/temp_dir.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

TEST(LinkTargetTest, FollowsEveryLinkToTheFileBehind) {
  testing::TempDir dir;
  std::string base = fs::canonical(dir.path()).string();
  testing::writeFile(dir.file("data/real.json"), "{}");
  fs::create_directories(dir.file("home"));
  fs::create_directory_symlink(base + "/data", dir.file("home/linked-folder"));
  // Relative targets are read from the link's real folder, not lexically.
  fs::create_directories(dir.file("data/sub"));
  fs::create_symlink("../real.json", dir.file("data/sub/link.json"));
  fs::create_symlink("linked-folder/sub/link.json", dir.file("home/chain.json"));
  fs::create_symlink(base + "/data/absent.json", dir.file("home/dangling.json"));
  fs::create_symlink("loop-b", dir.file("home/loop-a"));
  fs::create_symlink("loop-a", dir.file("home/loop-b"));

  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {dir.file("data/real.json"), dir.file("data/real.json")},
      {dir.file("home/chain.json"), base + "/data/real.json"},
      {dir.file("home/dangling.json"), base + "/data/absent.json"},
      {dir.file("home/loop-a"), dir.file("home/loop-a")},
      {dir.file("home/missing.json"), dir.file("home/missing.json")},
  };
  for (const Case& c : cases) EXPECT_EQ(linkTarget(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace qh
