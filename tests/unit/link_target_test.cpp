// Following symbolic links to the file that a write has to replace.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/link_target.h"
#include "support/scoped_env.h"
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
  // A ".." after a link leads up from where that link leads.
  fs::create_directories(dir.file("data/deep/er"));
  fs::create_directory_symlink(base + "/data/deep/er", dir.file("home/to-deep"));
  fs::create_symlink("to-deep/../../real.json", dir.file("home/up.json"));
  fs::create_symlink("loop-b", dir.file("home/loop-a"));
  fs::create_symlink("loop-a", dir.file("home/loop-b"));

  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {dir.file("data/real.json"), dir.file("data/real.json")},
      {dir.file("home/chain.json"), base + "/data/real.json"},
      {dir.file("home/dangling.json"), base + "/data/absent.json"},
      {dir.file("home/up.json"), base + "/data/real.json"},
      {dir.file("home/loop-a"), dir.file("home/loop-a")},
      {dir.file("home/missing.json"), dir.file("home/missing.json")},
  };
  for (const Case& c : cases) EXPECT_EQ(linkTarget(c.path), c.want) << c.path;
}

TEST(KernelPathTest, TakesEachParentFromWhereTheLinksBeforeItLead) {
  testing::TempDir dir;
  std::string base = fs::canonical(dir.path()).string();
  fs::create_directories(dir.file("elsewhere/inner"));
  fs::create_directories(dir.file("work"));
  fs::create_directory_symlink(base + "/elsewhere/inner", dir.file("work/link"));
  testing::writeFile(dir.file("work/file"), "x");
  struct Case {
    std::string path, want;
  } cases[] = {
      {base + "/work/link/../out", base + "/elsewhere/out"},
      {base + "/work/link/../new/../out", base + "/elsewhere/out"},
      {base + "/work/link/../inner/../inner", base + "/elsewhere/inner"},
      {base + "/work/link/out", base + "/work/link/out"},        // no "..": as it is
      {base + "/work/file/../out", base + "/work/file/../out"},  // nothing there for the system
      {base + "/work/../work/link/../x", base + "/elsewhere/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(kernelPath(c.path), c.want) << c.path;

  // A relative path stays relative to the working folder.
  const testing::ScopedCwd inWork(dir.file("work"));
  EXPECT_EQ(kernelPath("link/../out"), "../elsewhere/out");
  EXPECT_EQ(kernelPath("sub/../out"), "out");
  EXPECT_EQ(kernelPath("link/x"), "link/x");
}

}  // namespace
}  // namespace qh
