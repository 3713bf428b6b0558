// One run per output folder and per application folder.
#include "packer/outputs/output_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "support/temp_dir.h"

namespace qh::packer::outputs {
namespace {

namespace fs = std::filesystem;
using qh::testing::TempDir;
using qh::testing::writeFile;

TEST(OutputLockTest, ASecondRunIsRefusedUntilTheFirstEnds) {
  TempDir dir;
  std::string out = dir.file("out");
  {
    auto first = OutputLock::acquire(out);
    ASSERT_TRUE(first.ok()) << first.error().message();
    EXPECT_TRUE(fs::exists(dir.file("out/.quillhaven.lock")));
    auto second = OutputLock::acquire(out);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message(), "another quillhaven run is using " + out);
    OutputLock moved = std::move(*first);
    EXPECT_FALSE(OutputLock::acquire(out).ok());
  }
  EXPECT_FALSE(fs::exists(dir.file("out/.quillhaven.lock")));
  EXPECT_TRUE(OutputLock::acquire(out).ok());
}

// A shared folder (sticky, as /tmp is) keeps another user's files for
// them: a build whose record or pack cache would replace theirs does not
// start, while a folder locked for something else (the executable's, for
// an update) has no business with them.
TEST(OutputLockTest, AnotherUsersRecordInASharedFolderStopsABuildOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to other users needs root";
  TempDir dir;
  const std::string shared = dir.file("shared");
  const std::string record = dir.file("shared/.quillhaven-outputs.json");
  writeFile(record, "{}");
  ASSERT_EQ(::chown(shared.c_str(), 4242, 4242), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chown(record.c_str(), 4243, 4243), 0);
  auto build = OutputLock::acquire(shared);
  ASSERT_FALSE(build.ok());
  EXPECT_EQ(build.error().message(), record + " belongs to another user, and the shared folder " + shared +
                                         " lets no one else replace it: choose another output folder (--output)");
  EXPECT_FALSE(fs::exists(dir.file("shared/.quillhaven.lock")));
  auto folder = OutputLock::acquireFolder(shared);
  EXPECT_TRUE(folder.ok()) << folder.error().message();
}

TEST(OutputLockTest, ACancelledRunMakesNoOutputFolder) {
  TempDir dir;
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  auto lock = OutputLock::acquire(dir.file("new/out"), "", ctx);
  ASSERT_FALSE(lock.ok());
  EXPECT_TRUE(is(lock.error(), ErrCanceled));
  EXPECT_FALSE(fs::exists(dir.file("new")));
}

TEST(OutputLockTest, RunsOnOneApplicationFolderExcludeEachOtherWhereverTheyWrite) {
  TempDir dir;
  std::string app = dir.file("app");
  fs::create_directories(app);
  writeFile(dir.file("app/Demo.exe"), "MZ");
  {
    // The usual layout: the outputs go into the application folder.
    auto first = OutputLock::acquire(app, app);
    ASSERT_TRUE(first.ok()) << first.error().message();
    for (const std::string& out : {app, dir.file("elsewhere"), dir.file("app/out")}) {
      auto second = OutputLock::acquire(out, app);
      ASSERT_FALSE(second.ok()) << out;
      EXPECT_EQ(second.error().message(), "another quillhaven run is using " + app);
    }
    EXPECT_FALSE(fs::exists(dir.file("elsewhere")));
    // Another application may still write beside it.
    fs::create_directories(dir.file("other"));
    EXPECT_TRUE(OutputLock::acquire(dir.file("other/out"), dir.file("other")).ok());
  }
  // Nothing of the lock is left in the application.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(app)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Demo.exe"});
  EXPECT_TRUE(OutputLock::acquire(dir.file("elsewhere"), app).ok());
}

// A run that made folders for its output folder and is then refused its
// lock leaves none of them (here the lock file's path is too long to open).
TEST(OutputLockTest, ARefusedLockLeavesNoFolderItMade) {
  TempDir dir;
  std::string tooDeep = dir.file("d");
  while (tooDeep.size() < PATH_MAX - 8) tooDeep += "/d";
  auto refused = OutputLock::acquire(tooDeep);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(fs::exists(dir.file("d")));
}

TEST(OutputLockTest, TakingItClearsTheTemporariesOfEndedRuns) {
  TempDir dir;
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  std::string dead = dir.file(format(".Demo-Update-1.bin.%d-ab-0.tmp", static_cast<int64_t>(child)));
  std::string live = dir.file(format(".Demo-Update-1.bin.%d-ab-0.tmp", static_cast<int64_t>(getpid())));
  writeFile(dead, "partial");
  writeFile(live, "being written");
  ASSERT_TRUE(OutputLock::acquire(dir.path()).ok());
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
}

}  // namespace
}  // namespace qh::packer::outputs
