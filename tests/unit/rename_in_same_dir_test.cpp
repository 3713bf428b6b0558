// Renaming an artifact inside its folder, never over a build input.
#include <gtest/gtest.h>

#include <filesystem>

#include "packer/outputs/rename_in_same_dir.h"
#include "support/temp_dir.h"

namespace qh::packer::outputs {
namespace {

using qh::testing::readFile;
using qh::testing::writeFile;
namespace fs = std::filesystem;

// The new name is trimmed before use, and a file already holding it is replaced: "new" ends up in
// b.exe and a.exe is gone.
TEST(RenameInSameDir, MovesReplacesAndKeeps) {
  qh::testing::TempDir dir;
  writeFile(dir.file("out/a.exe"), "new");
  writeFile(dir.file("out/b.exe"), "old");
  auto moved = renameInSameDir(dir.file("out/a.exe"), " b.exe ");
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(*moved, dir.file("out/b.exe"));
  EXPECT_EQ(readFile(*moved), "new");
  EXPECT_FALSE(fs::exists(dir.file("out/a.exe")));

  // Renaming to the present name, or to a blank one, is a success that returns the same path.
  // Replacing the target first would delete the artifact here.
  EXPECT_EQ(*renameInSameDir(*moved, "b.exe"), dir.file("out/b.exe"));
  EXPECT_EQ(*renameInSameDir(*moved, "  "), dir.file("out/b.exe"));
  EXPECT_EQ(renameInSameDir(*moved, "x/y.exe").error().message(),
            "target filename must not contain path separators: \"x/y.exe\"");
  EXPECT_EQ(renameInSameDir(*moved, "..").error().message(), "invalid target filename: \"..\"");
  // None of the four calls since the move may have touched the file.
  EXPECT_TRUE(fs::exists(dir.file("out/b.exe")));
}

// The old folder is replaced as a whole, not merged, so stale.txt must not end up in the new
// artifact.
TEST(RenameInSameDir, FolderArtifactReplacesAFolder) {
  qh::testing::TempDir dir;
  writeFile(dir.file("out/Demo-v1/App.exe"), "new");
  writeFile(dir.file("out/portable/stale.txt"), "old");
  auto moved = renameInSameDir(dir.file("out/Demo-v1"), "portable");
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_TRUE(fs::exists(dir.file("out/portable/App.exe")));
  EXPECT_FALSE(fs::exists(dir.file("out/portable/stale.txt")));
}

TEST(RenameInSameDir, NeverReplacesBuildInputsOrAFolderWithAFile) {
  qh::testing::TempDir dir;
  writeFile(dir.file("out/Demo-Setup-1.exe"), "setup");
  writeFile(dir.file("out/app/App.exe"), "input");
  writeFile(dir.file("out/LICENSE.exe"), "licence");
  // The "./" makes the second input differ as text from the rename target, so paths have to be
  // compared by what they name. The message still prints the input as it was given.
  std::vector<std::string> inputs = {dir.file("out/app/App.exe"), dir.file("out/./LICENSE.exe")};

  EXPECT_EQ(renameInSameDir(dir.file("out/Demo-Setup-1.exe"), "LICENSE.exe", inputs).error().message(),
            "refusing to replace " + dir.file("out/LICENSE.exe") + ": it holds the build input " +
                dir.file("out/./LICENSE.exe"));
  // No inputs are passed, so this refusal rests only on a file being about to take the place of a
  // folder.
  EXPECT_EQ(
      renameInSameDir(dir.file("out/Demo-Setup-1.exe"), "app", {}).error().message(),
      "refusing to replace the folder " + dir.file("out/app") + " with the file " + dir.file("out/Demo-Setup-1.exe"));
  // A folder may replace a folder, so only the input inside app stops this one.
  fs::create_directories(dir.file("out/Demo-v1"));
  EXPECT_EQ(renameInSameDir(dir.file("out/Demo-v1"), "app", inputs).error().message(),
            "refusing to replace " + dir.file("out/app") + ": it holds the build input " + dir.file("out/app/App.exe"));
  // Reached through a link to the output folder: still the same input.
  fs::create_directory_symlink(dir.file("out"), dir.file("alias"));
  EXPECT_TRUE(renameInSameDir(dir.file("alias/Demo-Setup-1.exe"), "LICENSE.exe", inputs).error());
  // Files named below a folder, as the build names the application files.
  const std::vector<std::string> names = {"app/App.exe"};
  // ProtectedPaths keeps a pointer to the names, so the vector must outlive it. Each name is taken
  // below targetDir: "app/App.exe" gives the same message as the full path did.
  ProtectedPaths below;
  below.targetDir = dir.file("out");
  below.names = &names;
  EXPECT_EQ(renameInSameDir(dir.file("out/Demo-v1"), "app", below).error().message(),
            "refusing to replace " + dir.file("out/app") + ": it holds the build input " + dir.file("out/app/App.exe"));

  // A refusal must come before anything is moved or deleted, so all three files keep their
  // content.
  EXPECT_EQ(readFile(dir.file("out/app/App.exe")), "input");
  EXPECT_EQ(readFile(dir.file("out/LICENSE.exe")), "licence");
  EXPECT_EQ(readFile(dir.file("out/Demo-Setup-1.exe")), "setup");
}

}  // namespace
}  // namespace qh::packer::outputs
