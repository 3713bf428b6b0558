// Making folders with their parents: nothing is left of a failed attempt.
#include "base/dirs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/unique_fd.h"
#include "support/temp_dir.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Joins the copies with "/" between them and none in front, so "d" three times gives "d/d/d" and
// zero times gives an empty string.
std::string repeated(const std::string& element, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? "/" : "") + element;
  return out;
}

TEST(MakeDirs, MakesEveryMissingFolderAlsoThroughDotDot) {
  TempDir dir;
  // 500 levels add 999 bytes to the temporary folder's path: deep, but far below the 4095 bytes at
  // which a path is refused.
  std::string deep = dir.file(repeated("d", 500));
  ASSERT_FALSE(makeDirs(deep, 0755));
  EXPECT_TRUE(fs::is_directory(deep));
  // An Error that tests false means success, so asking again for a folder that exists is not a
  // failure.
  EXPECT_FALSE(makeDirs(deep, 0755));
  // The folder before ".." has to exist for the path to resolve, so a/b is made and stays next to
  // a/c.
  ASSERT_FALSE(makeDirs(dir.file("a/b/../c"), 0755));
  EXPECT_TRUE(fs::is_directory(dir.file("a/b")));
  EXPECT_TRUE(fs::is_directory(dir.file("a/c")));
}

TEST(MakeDirs, RefusesAFileOnTheWay) {
  TempDir dir;
  writeFile(dir.file("file"), "x");
  // The message names the element that blocks the way, not the whole path asked for.
  EXPECT_EQ(makeDirs(dir.file("file/sub"), 0755).message(), "mkdir " + dir.file("file") + ": not a directory");
  EXPECT_EQ(makeDirs(dir.file("file"), 0755).message(), "mkdir " + dir.file("file") + ": not a directory");
}

TEST(MakeDirs, FailureLeavesNoneOfTheFoldersItMade) {
  TempDir dir;
  writeFile(dir.file("blocker"), "a file");
  struct Case {
    std::string path, message;
  };
  // 2100 names and 2099 slashes make 4199 bytes even before the temporary folder's own path is
  // added, which is past the limit.
  std::string tooLong = dir.file(repeated("d", 2100));
  for (const Case& c : {
           // Reaching the blocker takes new and new/deeper first, so there are folders to remove
           // again when the file stops the call.
           Case{dir.file("new/deeper/../../blocker/out"),
                "mkdir " + dir.file("new/deeper/../../blocker") + ": not a directory"},
           Case{tooLong, "mkdir \"" + tooLong.substr(0, 200) + "\u2026\": the path is " +
                             std::to_string(tooLong.size()) + " bytes long, more than the 4095 bytes a path may have"},
       }) {
    EXPECT_EQ(makeDirs(c.path, 0755).message(), c.message);
    EXPECT_FALSE(fs::exists(dir.file("new")));
    EXPECT_FALSE(fs::exists(dir.file("d")));
  }
}

// Only the folders a call made itself are reported; below a folder
// descriptor no link on the way is followed, to a folder or to nowhere.
TEST(MakeDirs, ReportsTheFoldersItMadeAndBelowAFolderFollowsNoLink) {
  TempDir dir;
  fs::create_directories(dir.file("there"));
  std::vector<std::string> made;
  ASSERT_FALSE(makeDirs(dir.file("there/a/b"), 0755, Context(), made));
  EXPECT_EQ(made, (std::vector<std::string>{dir.file("there/a"), dir.file("there/a/b")}));
  // The list still holds two entries from the call before; finding it empty afterwards shows that
  // a call replaces its content instead of adding to it.
  ASSERT_FALSE(makeDirs(dir.file("there/a/b"), 0755, Context(), made));
  EXPECT_TRUE(made.empty());

  fs::create_directories(dir.file("root/real"));
  fs::create_directories(dir.file("outside"));
  fs::create_directory_symlink(dir.file("outside"), dir.file("root/to-outside"));
  // The target outside/none does not exist. Following this link would create it, which the check
  // that outside is still empty would notice.
  fs::create_directory_symlink(dir.file("outside/none"), dir.file("root/to-nowhere"));
  UniqueFd root(::open(dir.file("root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(root.valid());
  EXPECT_FALSE(makeDirsAt(root.get(), "real/new/newer", 0755));
  EXPECT_TRUE(fs::is_directory(dir.file("root/real/new/newer")));
  for (std::string link : {"to-outside", "to-nowhere"}) {
    SCOPED_TRACE(link);
    Error err = makeDirsAt(root.get(), link + "/x", 0755);
    EXPECT_TRUE(err);
    // Below a descriptor the message gives the path relative to that folder, without the temporary
    // folder's name.
    EXPECT_TRUE(err.message().starts_with("mkdir " + link + ": ")) << err.message();
  }
  EXPECT_TRUE(fs::is_empty(dir.file("outside")));
}

TEST(MakeDirs, StopsWhenCancelled) {
  TempDir dir;
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  EXPECT_TRUE(is(makeDirs(dir.file("a/b/c"), 0755, ctx), ErrCanceled));
  EXPECT_FALSE(fs::exists(dir.file("a")));
  EXPECT_FALSE(makeDirs(dir.path(), 0755, ctx));  // there already: nothing to do
}

}  // namespace
}  // namespace qh
