// The build result's clean-up of its temporary folder, and the logger
// fallback.
#include <gtest/gtest.h>

#include <filesystem>

#include "packer/types.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

namespace fs = std::filesystem;

TEST(BuildResultCleanup, RemovesTheFolderOnceAndIgnoresTheRest) {
  qh::testing::TempDir dir;
  qh::testing::writeFile(dir.file("build/sub/launcher.exe"), "MZ");
  BuildResult result;
  result.cleanup();  // nothing to remove
  result.TempDir = dir.file("build");
  result.cleanup();
  EXPECT_FALSE(fs::exists(dir.file("build")));
  EXPECT_EQ(result.TempDir, "");
  result.cleanup();

  result.TempDir = dir.file("removed-by-someone-else");
  result.cleanup();
  EXPECT_EQ(result.TempDir, "");
  EXPECT_TRUE(fs::exists(dir.path()));
}

TEST(EnsureLogger, GivenOrSilent) {
  NopLogger given;
  EXPECT_EQ(&ensureLogger(&given), &given);
  Logger& silent = ensureLogger(nullptr);
  silent.info("dropped");
  silent.warn("dropped");
  EXPECT_EQ(&ensureLogger(nullptr), &silent);
}

}  // namespace
}  // namespace qh::packer
