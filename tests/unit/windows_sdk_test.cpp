// Windows SDK tool lookup on temporary Program Files trees.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/windows_sdk.h"

namespace qh::util {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Looks up SDK tools in two temporary Program Files trees, so that no SDK installed on the host
// can influence a result. The fixture points the environment at those trees and moves into a third
// folder, where relative paths and PATH entries lead. Tests plant small executables with tool and
// sdk, resolve a name and compare the path found, often deleting the winner to see what comes
// next. The last test needs no files and checks how version folder names are parsed and ordered.
class WindowsSDKTest : public ::testing::Test {
 protected:
  // Declared before the guards below, which take their paths from these folders; being destroyed
  // in reverse order, the guards also go first.
  TempDir x86Root, root, work;
  testing::ScopedCwd cwd{work.path()};
  // Three entries: a relative folder, an empty one, which by POSIX custom means the current
  // folder, and an absolute one. None holds a tool until a test puts one there.
  ScopedEnv path{"PATH", "rel-bin::" + work.file("empty-bin")};
  ScopedEnv pathExt{"PATHEXT", std::nullopt};
  ScopedEnv programFilesX86{"programFiles(x86)", x86Root.path()};
  ScopedEnv programFiles{"ProgramFiles", root.path()};

  // An executable stand-in under root.
  static std::string tool(const TempDir& base, const std::string& relative) {
    std::string file = base.file(relative);
    testing::writeExecutable(file, "#!/bin/sh\n");
    return file;
  }
  static std::string sdk(const std::string& version, const std::string& arch, const std::string& name) {
    return "Windows Kits/10/bin/" + version + "/" + arch + "/" + name;
  }
};

// Each step deletes the previous winner, so the table spells out the whole search order. Versions
// compare as numbers: 10.0.19041.0 comes before 10.0.9999.0, although as text it would come after.
// A folder without a numeric version, such as "latest", comes last.
TEST_F(WindowsSDKTest, SearchesNewestVersionThenArchitectureThenCandidate) {
  // The newest version has an architecture folder but no tool in it, so the search has to move on
  // to 10.0.19041.0.
  fs::create_directories(x86Root.file("Windows Kits/10/bin/10.0.22621.0/x64"));
  tool(x86Root, sdk("latest", "x64", "signtool.exe"));
  tool(x86Root, sdk("10.0.9999.0", "x64", "signtool.exe"));
  tool(x86Root, sdk("10.0.19041.0", "arm", "signtool"));
  tool(x86Root, sdk("10.0.19041.0", "arm64", "signtool.exe"));
  tool(x86Root, sdk("10.0.19041.0", "x86", "signtool.exe"));
  std::string best = tool(x86Root, sdk("10.0.19041.0", "x86", "signtool"));
  // A stand-in in a relative PATH folder must not be taken.
  tool(work, "rel-bin/signtool");
  // The empty PATH entry would lead here, to the current folder.
  tool(work, "signtool");

  struct Step {
    std::string removeBefore;
    std::string want;
  } steps[] = {
      {"", best},
      {best, x86Root.file(sdk("10.0.19041.0", "x86", "signtool.exe"))},
      {x86Root.file(sdk("10.0.19041.0", "x86", "signtool.exe")),
       x86Root.file(sdk("10.0.19041.0", "arm64", "signtool.exe"))},
      {x86Root.file(sdk("10.0.19041.0", "arm64", "signtool.exe")),
       x86Root.file(sdk("10.0.19041.0", "arm", "signtool"))},
      {x86Root.file(sdk("10.0.19041.0", "arm", "signtool")), x86Root.file(sdk("10.0.9999.0", "x64", "signtool.exe"))},
      {x86Root.file(sdk("10.0.9999.0", "x64", "signtool.exe")), x86Root.file(sdk("latest", "x64", "signtool.exe"))},
  };
  for (const Step& step : steps) {
    if (!step.removeBefore.empty()) fs::remove(step.removeBefore);
    // The spaces around the name are trimmed before the search.
    Result<std::string> found = resolveWindowsSDKToolPath(" signtool ");
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(*found, step.want);
  }
}

TEST_F(WindowsSDKTest, RootsAreSearchedInOrderOnceEachWithTheKitFallbackLast) {
  // The kit folder comes last within its own root, not after all roots: this file wins over a
  // versioned tool in the second root.
  std::string inKit = tool(x86Root, "Windows Kits/10/App Certification Kit/makeappx.exe");
  std::string inSecondRoot = tool(root, sdk("10.0.1.0", "x64", "makeappx.exe"));
  EXPECT_EQ(*resolveWindowsSDKToolPath("makeappx"), inKit);
  fs::remove(inKit);
  EXPECT_EQ(*resolveWindowsSDKToolPath("makeappx"), inSecondRoot);

  // Without the spaces and the closing slash this is the first root again, so it is listed once.
  ScopedEnv sameRoot("ProgramFiles", " " + x86Root.path() + "/ ");
  EXPECT_EQ(windowsSDKSearchRoots(), std::vector<std::string>{x86Root.path()});
  // A blank variable adds no root. The one left comes from ProgramFiles, which shows that the path
  // itself is cleaned and not merely dropped as a duplicate.
  ScopedEnv blank("programFiles(x86)", "  ");
  EXPECT_EQ(windowsSDKSearchRoots(), std::vector<std::string>{x86Root.path()});
}

TEST_F(WindowsSDKTest, PathComesFirstAndAnExtensionLimitsTheCandidates) {
  tool(x86Root, sdk("10.0.1.0", "x64", "signtool"));
  std::string onPath = tool(work, "empty-bin/signtool");
  EXPECT_EQ(*resolveWindowsSDKToolPath("signtool"), onPath);
  fs::remove(onPath);
  EXPECT_EQ(*resolveWindowsSDKToolPath("signtool"), x86Root.file(sdk("10.0.1.0", "x64", "signtool")));

  // A name with an extension is tried exactly as given, so the file "signtool" in the tree does
  // not match.
  EXPECT_EQ(resolveWindowsSDKToolPath("signtool.exe").error().message(),
            "cannot find Windows SDK tool \"signtool.exe\". Please install Windows SDK, add it to PATH, or "
            "configure a full tool path");
  EXPECT_EQ(resolveWindowsSDKToolPath(" sign\"tool ").error().message(),
            "cannot find Windows SDK tool \"sign\\\"tool\". Please install Windows SDK, add it to PATH, or "
            "configure a full tool path");
}

TEST_F(WindowsSDKTest, ExplicitPathsAreOnlyChecked) {
  // On a POSIX host the backslash is an ordinary character, so this is one folder whose name
  // contains it. The lookup still treats such a name as an explicit path.
  fs::create_directories(work.file("kits\\bin"));
  std::string file = tool(work, "tools/signtool.exe");
  // Found in the SDK tree, but an explicit path is never searched for.
  tool(x86Root, sdk("10.0.1.0", "x64", "signtool.exe"));
  struct Case {
    std::string name, want, wantError;
  } cases[] = {
      {file, file, ""},
      {"tools/signtool.exe", "tools/signtool.exe", ""},
      {"kits\\bin", "", "windows sdk tool path is a directory: kits\\bin"},
      {"./missing/signtool.exe", "", "windows sdk tool not found: ./missing/signtool.exe"},
      {"missing\\signtool.exe", "", "windows sdk tool not found: missing\\signtool.exe"},
      {"  ", "", "windows sdk tool name is empty"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = resolveWindowsSDKToolPath(c.name);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      // An unexpected success yields an empty text here and fails the comparison, without asking a
      // good result for its error.
      EXPECT_EQ(got.ok() ? "" : got.error().message(), c.wantError) << c.name;
    }
  }
}

// A name that does not parse counts as the single number 0, so "latest" is below "10.0.1". When
// the numbers are equal the text decides: "0" sorts before "latest", and " 10 . 1 " before "10.1"
// because of its leading space.
TEST(WindowsSDKVersionTest, ComparesNumbersThenText) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"10.0.22621.0", "10.0.19041.0", 1},
      {"10.0.9999.0", "10.0.19041.0", -1},
      {"10.0.22621", "10.0.22621.0", -1},
      {"10.0.22621.0", "10.0.22621.0", 0},
      {"latest", "10.0.1", -1},
      {"beta", "alpha", 1},
      {"0", "latest", -1},
      {" 10 . 1 ", "10.1", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareWindowsSDKVersion(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, or sorting by this comparison would not be
    // consistent.
    EXPECT_EQ(compareWindowsSDKVersion(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
  using Numbers = std::vector<int64_t>;
  // Spaces around a part are ignored and empty parts are skipped.
  EXPECT_EQ(parseWindowsSDKVersion(" 10 . 0 .. 1 "), (Numbers{10, 0, 1}));
  EXPECT_EQ(parseWindowsSDKVersion("+5.-2"), (Numbers{5, -2}));
  // One bad part voids the whole version: the result is a single 0, not {1, 0}.
  EXPECT_EQ(parseWindowsSDKVersion("1.x"), Numbers{0});
  EXPECT_EQ(parseWindowsSDKVersion("++1"), Numbers{0});
  EXPECT_EQ(parseWindowsSDKVersion(" . "), Numbers{0});
}

}  // namespace
}  // namespace qh::util
