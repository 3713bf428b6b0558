// Finding an adapter plugin: id checks, the repository-local candidates and
// their interpreters, and the PATH fallback.
#include <gtest/gtest.h>

#include "plugin/discovery.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::plugin {
namespace {

using qh::testing::TempDir;
using qh::testing::writeFile;

// The script does nothing because the tests compare only the command line that was found; what
// counts is that the file is there and executable.
void writeProgram(const std::string& path) { qh::testing::writeExecutable(path, "#!/bin/sh\nexit 0\n"); }

// Both outcomes share one column: a valid id is compared in its normalised form, trimmed and in
// lower case, and a refused one by its full message.
TEST(AdapterDiscoveryTest, PluginIDs) {
  const std::string simple = " must be a simple plugin id like \"pyinstaller\"";
  const std::string chars = " contains unsupported characters; use lowercase letters, numbers, '.', '_' or '-'";
  struct Row {
    std::string id, expected;  // the normalised id, or the message
  };
  const Row rows[] = {
      {"", "invalid adapter plugin \"\""},
      {"  ", "invalid adapter plugin \"  \""},
      {"@scope/x", "adapter plugin \"@scope/x\"" + simple},
      {"./x", "adapter plugin \"./x\"" + simple},
      {"a/b", "adapter plugin \"a/b\"" + simple},
      {"a\\\\b", "adapter plugin \"a\\\\\\\\b\"" + simple},
      {"/abs", "adapter plugin \"/abs\"" + simple},
      {"C:\\x", "adapter plugin \"C:\\\\x\"" + simple},
      {"a\\b", "adapter plugin \"a\\\\b\"" + chars},
      {"-x", "adapter plugin \"-x\"" + chars},
      {"x-", "adapter plugin \"x-\"" + chars},
      {"caf\xc3\xa9", "adapter plugin \"caf\xc3\xa9\"" + chars},
      {"my.tool_2", "my.tool_2"},
      {" MyTool ", "mytool"},
  };
  for (const Row& row : rows) {
    auto id = validateAdapterPluginID(row.id);
    EXPECT_EQ(id.ok() ? *id : id.error().message(), row.expected) << row.id;
  }
}

TEST(AdapterDiscoveryTest, NamesFromTheID) {
  // A run of unsupported characters becomes a single dash: the two bytes of the accented letter
  // and the "!" after it give one. Dashes at either end are dropped, while the next line shows
  // that dots and underscores stay, even repeated or last.
  EXPECT_EQ(sanitizePluginToken("  a b\xc3\xa9!c--"), "a-b-c");
  EXPECT_EQ(sanitizePluginToken("-x..y_-"), "x..y_");
  EXPECT_EQ(sanitizePluginToken("\xc3\xa9"), "");
  EXPECT_EQ(adapterPluginBinName("tauri"), "qh-plugin-tauri");
  EXPECT_EQ(repoLocalPluginDir(" Tauri "), "tauri");
  EXPECT_EQ(repoLocalPluginDir(" "), "");
  // This id has a folder name that differs from the id itself. The test fixes only that it differs
  // and that case does not matter, so later tests ask repoLocalPluginDir for the name.
  EXPECT_NE(repoLocalPluginDir("pyinstaller"), "pyinstaller");
  EXPECT_EQ(repoLocalPluginDir("PyInstaller"), repoLocalPluginDir("pyinstaller"));
}

// Builds a repository whose plugins/demo holds a JavaScript and a Python candidate, and a second
// folder with fake interpreters and a plugin program. Tests choose which of these can be found by
// the path list they pass to resolved(), so the PATH of the machine running them does not matter.
class RepoLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // go.mod and main.go together mark the repository root; without a regular main.go the plugins
    // folder is not considered.
    writeFile(repo.file("go.mod"), "module x\n");
    writeFile(repo.file("main.go"), "package main\n");
    writeFile(plugin("dist/stdio.js"), "");
    writeFile(plugin("src/stdio.py"), "");
    // Each program sits in a folder of its own, so a path list can offer any one of them without
    // the others.
    writeProgram(tools.file("node/node"));
    writeProgram(tools.file("py3/python3"));
    writeProgram(tools.file("py/python"));
    writeProgram(tools.file("path/qh-plugin-demo"));
    // Gives the search a starting folder two levels below the root, so it has to walk up to find
    // plugins/.
    writeFile(repo.file("deep/er/.keep"), "");
  }
  std::string plugin(const std::string& relative, const std::string& folder = "demo") {
    return repo.file("plugins/" + folder + "/" + relative);
  }
  std::string tool(const std::string& relative) { return tools.file(relative); }
  // Programs and arguments found from a folder below the repository root.
  std::string resolved(const std::string& pathList, const std::string& id = "demo") {
    // Gives the program and its arguments joined by spaces, or the error message, so that one
    // string comparison covers either result.
    auto runner = resolveAdapterRunner(id, PluginSearch{repo.file("deep/er"), pathList});
    if (!runner.ok()) return runner.error().message();
    // The label is built from the normalised id, so "Other" is expected to give qh-plugin-other.
    EXPECT_EQ(runner->label, adapterPluginBinName(*validateAdapterPluginID(id)));
    std::string text = runner->program;
    for (const std::string& arg : runner->args) text += " " + arg;
    return text;
  }
  TempDir repo, tools;
};

TEST_F(RepoLocalTest, CandidatesInOrderWithTheirInterpreters) {
  const std::string all = tool("node") + ":" + tool("py") + ":" + tool("py3") + ":" + tool("path");
  EXPECT_EQ(resolved(all), tool("node/node") + " " + plugin("dist/stdio.js"));
  // Without node the JavaScript candidate cannot run and is skipped, although it comes earlier;
  // the search goes on to the Python one.
  EXPECT_EQ(resolved(tool("py") + ":" + tool("py3") + ":" + tool("path")),
            tool("py/python") + " " + plugin("src/stdio.py"));
  EXPECT_EQ(resolved(tool("py3") + ":" + tool("path")), tool("py3/python3") + " " + plugin("src/stdio.py"));
  // With no interpreter for either candidate, the installed program on the path list is the last
  // resort.
  EXPECT_EQ(resolved(tool("path")), tool("path/qh-plugin-demo"));
  EXPECT_EQ(resolved(""),
            "unable to resolve adapter plugin demo; install qh-plugin-demo and ensure it is on PATH, or keep a "
            "repo-local plugin checkout under plugins/demo");

  // The bin/ candidates come first; one without an extension runs itself.
  writeFile(plugin("bin/qh-plugin-demo.ts"), "");
  EXPECT_EQ(resolved(all), tool("node/node") + " --experimental-strip-types " + plugin("bin/qh-plugin-demo.ts"));
  // The file without an extension wins over the .ts file beside it and needs no interpreter, so
  // even an empty path list is enough.
  writeFile(plugin("bin/qh-plugin-demo"), "");
  EXPECT_EQ(resolved(""), plugin("bin/qh-plugin-demo"));
}

TEST_F(RepoLocalTest, FolderNamesAndWhatCountsAsACandidate) {
  // A folder in a candidate's place is passed over.
  std::filesystem::create_directories(plugin("bin/qh-plugin-other.py", "other"));
  writeFile(plugin("src/stdio.mjs", "other"), "");
  // The id is given as "Other" but the files lie under plugins/other: the folder is looked up by
  // the normalised id.
  EXPECT_EQ(resolved(tool("node"), "Other"), tool("node/node") + " " + plugin("src/stdio.mjs", "other"));

  writeFile(plugin("dist/stdio.py", repoLocalPluginDir("pyinstaller")), "");
  EXPECT_EQ(resolved(tool("py3"), "pyinstaller"),
            tool("py3/python3") + " " + plugin("dist/stdio.py", repoLocalPluginDir("pyinstaller")));
}

TEST_F(RepoLocalTest, OutsideARepositoryOnlyPathCounts) {
  std::string all = tool("node") + ":" + tool("path");
  // Taking away main.go alone is enough to lose the repository, even though go.mod and the plugin
  // files are still there.
  std::filesystem::remove(repo.file("main.go"));
  EXPECT_EQ(resolved(all), tool("path/qh-plugin-demo"));
  std::filesystem::create_directories(repo.file("main.go"));  // a folder is no file
  EXPECT_EQ(resolved(all), tool("path/qh-plugin-demo"));
  std::filesystem::remove(repo.file("main.go"));
  writeFile(repo.file("main.go"), "package main\n");
  EXPECT_EQ(resolved(all), tool("node/node") + " " + plugin("dist/stdio.js"));
  // An empty starting folder turns the repository search off, so the program on the path list is
  // found although the checkout is complete again.
  auto none = resolveAdapterRunner("demo", PluginSearch{"", all});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->program, tool("path/qh-plugin-demo"));
}

TEST(AdapterDiscoveryTest, EmptyAndRelativePathEntriesAreNotSearched) {
  TempDir dir;
  writeProgram(dir.file("qh-plugin-demo"));
  writeProgram(dir.file("rel/qh-plugin-demo"));
  // From this folder "." and an empty entry would both reach qh-plugin-demo, and "rel" would reach
  // the second copy, so a search that honoured any of them would succeed.
  qh::testing::ScopedCwd cwd(dir.path());
  auto runner = resolveAdapterRunner("demo", PluginSearch{"", ":rel:.:"});
  ASSERT_FALSE(runner.ok());
  EXPECT_TRUE(runner.error().message().starts_with("unable to resolve adapter plugin demo;"));
}

}  // namespace
}  // namespace qh::plugin
