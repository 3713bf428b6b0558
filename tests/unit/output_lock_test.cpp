// One run per output folder.
#include "packer/output_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "base/format.h"
#include "support/temp_dir.h"

namespace qh::packer {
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
}  // namespace qh::packer
