// The adapter workspace <projectDir>/.quillhaven/work: reset at the start,
// removed afterwards, and never reached through a link, a non-folder or a
// folder someone else can change.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/sink.h"
#include "plugin/workspace.h"
#include "support/temp_dir.h"

namespace qh::plugin {
namespace {

namespace fs = std::filesystem;
using qh::testing::readFile;
using qh::testing::TempDir;
using qh::testing::writeFile;

// Prepares the adapter workspace in a temporary project and checks what happens to the files in
// and around it. Each test lays out folders, links or permissions, calls prepareAdapterWorkspace
// and, where that succeeds, runs the cleanup of the returned workspace. A second folder, outside,
// stands for data that must survive whatever the project's links point to. Refusals come back as
// errors when preparing but as warnings on the error sink when cleaning up, which is why the
// fixture captures the output.
class WorkspaceTest : public ::testing::Test {
 protected:
  std::string workspace() const { return project.file(".quillhaven/work"); }

  TempDir project, outside;
  // The sinks have to be declared before output, which is built from them.
  StringSink out, err;
  util::Output output{out, err};
};

TEST_F(WorkspaceTest, AnEarlierWorkspaceIsEmptiedAndRemovedAfterwards) {
  writeFile(project.file(".quillhaven/work/old/stale.txt"), "stale");
  // A neighbour of the workspace, to show that neither the reset nor the cleanup touches the rest
  // of .quillhaven.
  writeFile(project.file(".quillhaven/other.txt"), "kept");
  auto ws = prepareAdapterWorkspace(project.path(), false, &output);
  ASSERT_TRUE(ws.ok()) << ws.error().message();
  EXPECT_EQ(ws->dir, workspace());
  EXPECT_TRUE(fs::is_directory(workspace()));
  EXPECT_TRUE(fs::is_empty(workspace()));
  ws->cleanup();
  EXPECT_FALSE(fs::exists(workspace()));
  EXPECT_EQ(readFile(project.file(".quillhaven/other.txt")), "kept");
}

// A link or file is refused at either level, .quillhaven or work, and the error names the level at
// fault. Following a link instead would empty or delete folders outside the project.
TEST_F(WorkspaceTest, LinksAndFilesOnTheWayAreRefusedAndWhatTheyLeadToStays) {
  writeFile(outside.file("work/keep.txt"), "mine");
  writeFile(outside.file("keep.txt"), "mine");
  struct Case {
    const char* name;
    std::function<void()> layout;
    std::string offending;  // the path the error names
    const char* why;
  } cases[] = {
      {".quillhaven links outside", [&] { fs::create_directory_symlink(outside.path(), project.file(".quillhaven")); },
       project.file(".quillhaven"), "is a symbolic link, not a folder inside the project"},
      {"work links outside",
       [&] {
         // The parent is a real folder here, so the check has to reach the last part of the path
         // to find the link.
         fs::create_directory(project.file(".quillhaven"));
         fs::create_directory_symlink(outside.file("work"), workspace());
       },
       workspace(), "is a symbolic link, not a folder inside the project"},
      {"a dangling .quillhaven link",
       [&] { fs::create_directory_symlink(outside.file("gone"), project.file(".quillhaven")); },
       project.file(".quillhaven"), "is a symbolic link, not a folder inside the project"},
      {".quillhaven is a file", [&] { writeFile(project.file(".quillhaven"), "x"); }, project.file(".quillhaven"),
       "is not a folder"},
      {"work is a file", [&] { writeFile(workspace(), "x"); }, workspace(), "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous row's layout. remove_all deletes a link itself and does not follow it,
    // so the files outside stay for the checks below.
    fs::remove_all(project.file(".quillhaven"));
    c.layout();
    auto ws = prepareAdapterWorkspace(project.path(), false, &output);
    ASSERT_FALSE(ws.ok());
    EXPECT_EQ(ws.error().message(), "refusing adapter workspace " + workspace() + ": " + c.offending + " " + c.why);
    EXPECT_EQ(readFile(outside.file("work/keep.txt")), "mine");
    EXPECT_EQ(readFile(outside.file("keep.txt")), "mine");
    // The dangling link must not have its target created either.
    EXPECT_FALSE(fs::exists(outside.file("gone")));
  }
}

// The plugin writes the application into the workspace and the packers read
// it from there: whoever else can change a folder on the way could change
// what gets packaged in between.
TEST_F(WorkspaceTest, AFolderOnTheWayThatSomeoneElseCanChangeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  // Serves as user and as group. Every row hands the folder to this group, so in the last row 0775
  // gives write access to a group that is not the user's own.
  constexpr uid_t kOtherUser = 4242;
  const std::string folder = project.file(".quillhaven");
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    std::string why;
  } cases[] = {
      {"owned by another user", kOtherUser, 0755, folder + " is owned by another user"},
      {"writable by everyone", ::geteuid(), 0777, "group or others can write " + folder},
      {"writable by a group not the user's own", ::geteuid(), 0775, "group or others can write " + folder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    writeFile(project.file(".quillhaven/work/built.txt"), "theirs");
    ASSERT_EQ(::chown(folder.c_str(), c.owner, kOtherUser), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    auto ws = prepareAdapterWorkspace(project.path(), false, &output);
    ASSERT_FALSE(ws.ok());
    EXPECT_EQ(ws.error().message(), "refusing adapter workspace " + workspace() + ": " + c.why);
    // A refusal comes before the reset: what was in the folder is still there.
    EXPECT_EQ(readFile(project.file(".quillhaven/work/built.txt")), "theirs");
  }
  // Group write of the user's own group is their umask speaking, as for
  // every other folder of theirs.
  fs::remove_all(folder);
  // Made anew, so the foreign group set above is gone.
  fs::create_directory(folder);
  // Set explicitly, because the umask may have taken group write away when the folder was created.
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  auto ws = prepareAdapterWorkspace(project.path(), false, &output);
  EXPECT_TRUE(ws.ok()) << ws.error().message();
}

TEST_F(WorkspaceTest, TheCleanUpChecksAgainAfterThePluginRan) {
  writeFile(outside.file("work/keep.txt"), "mine");
  auto ws = prepareAdapterWorkspace(project.path(), false, &output);
  ASSERT_TRUE(ws.ok()) << ws.error().message();
  // The plugin swaps the folder for a link to somewhere else.
  fs::remove_all(project.file(".quillhaven"));
  // From here on the workspace path leads to outside/work, so deleting it without a new check
  // would take keep.txt along.
  fs::create_directory_symlink(outside.path(), project.file(".quillhaven"));
  ws->cleanup();
  EXPECT_EQ(readFile(outside.file("work/keep.txt")), "mine");
  // The cleanup returns no error to test, so the refusal shows up only as this warning.
  EXPECT_EQ(err.text(), "Warning: refusing adapter workspace " + workspace() + ": " + project.file(".quillhaven") +
                            " is a symbolic link, not a folder inside the project; left in place\n");
}

// The second argument asks for the workspace to be kept: cleanup is still called, but leaves the
// folder and its files.
TEST_F(WorkspaceTest, AKeptWorkspaceStays) {
  auto ws = prepareAdapterWorkspace(project.path(), true, &output);
  ASSERT_TRUE(ws.ok()) << ws.error().message();
  writeFile(workspace() + "/built.txt", "x");
  ws->cleanup();
  EXPECT_TRUE(fs::exists(workspace() + "/built.txt"));
}

}  // namespace
}  // namespace qh::plugin
