// Removing a plugin's cleanupPaths: only what lies strictly inside the
// project folder, judged after cleaning and resolving the parent's links.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/sink.h"
#include "base/strings.h"
#include "plugin/cleanup.h"
#include "support/temp_dir.h"

namespace qh::plugin {
namespace {

namespace fs = std::filesystem;
using qh::testing::TempDir;
using qh::testing::writeFile;

// Each row gives one cleanup entry and names what must go and what must stay. The project folder
// itself and whatever resolves outside it are refused with a warning. Blank and missing entries
// are passed over silently.
TEST(AdapterCleanupTest, OnlyInsideTheProjectFolder) {
  TempDir root;
  const std::string project = root.file("proj");
  const std::string outside = root.file("outside");
  struct Row {
    std::string entry;
    std::string gone;  // removed; empty when nothing is
    std::string kept;  // still there afterwards
    bool warned;
  };
  const Row rows[] = {
      {"..", "", project + "/inside/file", true},
      {"/", "", project + "/inside/file", true},
      {".", "", project + "/inside/file", true},
      {project, "", project + "/inside/file", true},
      {project + "/", "", project + "/inside/file", true},
      {outside + "/keep.txt", "", outside + "/keep.txt", true},
      {"inside/../../outside/keep.txt", "", outside + "/keep.txt", true},
      {"via/keep.txt", "", outside + "/keep.txt", true},
      {"inside", project + "/inside", project + "/other.txt", false},
      {" " + project + "/inside/file ", project + "/inside/file", project + "/inside", false},
      {"link", project + "/link", outside + "/keep.txt", false},
      {"  ", "", project + "/inside/file", false},
      {"missing", "", project + "/inside/file", false},
  };
  for (const Row& row : rows) {
    // The tree is rebuilt for each row, since the previous row may have deleted part of it.
    fs::remove_all(root.path() + "/proj");
    fs::remove_all(outside);
    writeFile(project + "/inside/file", "x");
    writeFile(project + "/other.txt", "x");
    writeFile(outside + "/keep.txt", "x");
    fs::create_directory_symlink(outside, project + "/link");
    // Both links lead outside. The row for link removes the link itself, which lies in the
    // project; the row for via/keep.txt goes through its link and is refused.
    fs::create_directory_symlink(outside, project + "/via");

    StringSink out, err;
    util::Output output(out, err);
    removePluginCleanupPaths({row.entry}, project, &output);
    if (!row.gone.empty()) {
      // symlink_status looks at the link itself. A plain exists would follow it to the outside
      // folder, which must remain, and report the removed link as present.
      EXPECT_FALSE(fs::exists(fs::symlink_status(row.gone))) << row.entry;
    }
    EXPECT_TRUE(fs::exists(row.kept)) << row.entry;
    EXPECT_TRUE(fs::exists(project)) << row.entry;
    if (row.warned) {
      // The warning names the entry trimmed but otherwise as it was written, not as an absolute
      // path.
      EXPECT_EQ(err.text(), "Warning: plugin cleanup path " + qh::trim(row.entry) +
                                " is outside the project directory " + project + "; left in place\n")
          << row.entry;
    } else {
      EXPECT_EQ(err.text(), "") << row.entry;
    }
  }
}

TEST(AdapterCleanupTest, ProjectFolderReachedThroughALink) {
  TempDir root;
  writeFile(root.file("real/scratch/file"), "x");
  fs::create_directory_symlink(root.file("real"), root.file("alias"));
  // The project is named by its link and the second entry by its real path, so both sides must be
  // resolved before they are compared. Without an output the call still has to work.
  removePluginCleanupPaths({"scratch", root.file("real/other")}, root.file("alias"), nullptr);
  EXPECT_FALSE(fs::exists(root.file("real/scratch")));
  EXPECT_TRUE(fs::exists(root.file("real")));
}

}  // namespace
}  // namespace qh::plugin
