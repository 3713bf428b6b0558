// Extra files: expansion into destinations and the destination conflicts of
// the update package.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/logger.h"
#include "packer/inputs/extra_files.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

using qh::testing::TempDir;
using qh::testing::writeFile;

// Checks how extra paths become pairs of a source file and a destination in the package, and which
// destinations the update package refuses. The expansion tests each build this small tree in a
// temporary folder of their own, add links or odd names to it where needed, and compare the whole
// result or the exact error text. The conflict tests at the end touch no disk: they pass plain
// lists of application files and extra files, whose order decides which claim is named as the
// earlier one.
struct Sources {
  TempDir dir;
  Sources() {
    writeFile(dir.file("readme.txt"), "r");
    writeFile(dir.file("assets/b.png"), "b");
    writeFile(dir.file("assets/a/z.txt"), "z");
    writeFile(dir.file("assets/A.txt"), "A");
    std::filesystem::create_directories(dir.file("empty"));
  }
};

// A trailing slash decides between folder and file: "docs/" keeps the source's name and gives
// docs/readme.txt, while "docs" is itself the new file name. An empty destination or "." leaves
// the source's name at the top.
TEST(ExpandExtraPaths, DestinationsOfFilesAndFolders) {
  Sources src;
  std::string readme = src.dir.file("readme.txt");
  struct Case {
    std::string to, prefix, expected;
  };
  for (const Case& c : std::vector<Case>{
           {"docs/", "", "docs/readme.txt"},
           {"docs/", "package", "package/docs/readme.txt"},
           {"docs/", " \\package\\ ", "package/docs/readme.txt"},
           {"docs", "", "docs"},
           {"", "", "readme.txt"},
           {".", "", "readme.txt"},
           {"a/../b", "", "b"},
           {"docs\\guide.txt", "", "docs/guide.txt"},
           {"./x//y.txt", "package", "package/x/y.txt"},
       }) {
    auto out = expandExtraPaths({{readme, c.to}}, c.prefix);
    ASSERT_TRUE(out.ok()) << c.to << ": " << out.error().message();
    EXPECT_EQ(*out, (std::vector<ExtraFile>{{readme, c.expected}})) << c.to;
  }
}

// What counts is where the path ends up, not whether it contains "..": in "a/../../x" the first
// ".." cancels a and the second leaves the package, so it is refused, although "a/../b" is
// accepted elsewhere.
TEST(ExpandExtraPaths, RefusesDestinationsOutsideThePackage) {
  Sources src;
  std::string readme = src.dir.file("readme.txt");
  // Both messages end with the destination as the user wrote it, in quotes and with backslashes
  // escaped, so \x is shown with two backslashes.
  const char* absolute = "extra path to is invalid (absolute path or .. not allowed): ";
  const char* drive = "extra path to is invalid (drive letter/URL not allowed): ";
  struct Case {
    std::string to, message;
  };
  // A leading backslash is as absolute as a leading slash. "C:/x" and the URL get the drive
  // message instead, since neither starts with a separator.
  for (const Case& c : std::vector<Case>{
           {"../x", std::string(absolute) + "\"../x\""},
           {"a/../../x", std::string(absolute) + "\"a/../../x\""},
           {"/x", std::string(absolute) + "\"/x\""},
           {"\\x", std::string(absolute) + "\"\\\\x\""},
           {"..", std::string(absolute) + "\"..\""},
           {"C:/x", std::string(drive) + "\"C:/x\""},
           {"https://host/x", std::string(drive) + "\"https://host/x\""},
       }) {
    auto out = expandExtraPaths({{readme, c.to}}, "");
    EXPECT_EQ(out.error().message(), c.message) << c.to;
  }
}

TEST(ExpandExtraPaths, FolderIsWalkedLexicallyAndLinksAreRecorded) {
  Sources src;
  // The link's text is read from the folder that holds the link, so "a/z.txt" means
  // assets/a/z.txt. It is relative and stays inside assets, the two conditions for a link to be
  // taken here.
  ASSERT_EQ(::symlink("a/z.txt", src.dir.file("assets/link").c_str()), 0);
  // With an empty destination the folder's own name leads each path, as in assets/b.png. The empty
  // folder adds no entry and is no error, even with a destination given.
  auto out = expandExtraPaths({{src.dir.file("assets"), ""}, {src.dir.file("empty"), "x"}}, "");
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The vectors are compared in order, so the walk order is part of the contract: byte order, with
  // A.txt before a/z.txt. The link is listed under its own path, not that of a/z.txt.
  std::vector<ExtraFile> expected = {
      {src.dir.file("assets/A.txt"), "assets/A.txt"},
      {src.dir.file("assets/a/z.txt"), "assets/a/z.txt"},
      {src.dir.file("assets/b.png"), "assets/b.png"},
      {src.dir.file("assets/link"), "assets/link"},
  };
  EXPECT_EQ(*out, expected);

  // For a folder the destination replaces the folder's name: "res/" gives res/A.txt, not
  // res/assets/A.txt. This differs from a single file, which keeps its name below a destination
  // ending in a slash. The slash after the source changes nothing.
  auto renamed = expandExtraPaths({{src.dir.file("assets") + "/", "res/"}}, "package");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->front().RelPath, "package/res/A.txt");
}

TEST(ExpandExtraPaths, LinksInAFolderMustLeadToItsFilesByARelativePath) {
  Sources src;
  const std::string assets = src.dir.file("assets");
  const std::string failed = "failed to expand directory " + assets + ": ";
  struct Case {
    // The text expected after the common prefix. Some targets break several rules at once and so
    // fix which one is told: /etc is absolute, a folder and outside, and is reported as outside.
    std::string link, target, refused;
  } cases[] = {
      {"up.txt", "../readme.txt", "up.txt is a link to " + src.dir.file("readme.txt") + ", outside " + assets},
      {"etc", "/etc", "etc is a link to /etc, outside " + assets},
      {"abs.txt", assets + "/A.txt",
       "abs.txt is a link to the absolute path " + assets +
           "/A.txt, which the installed copy would look for on the user's machine; make it a relative link: A.txt"},
      {"gone.txt", "missing.txt", "gone.txt is a link to " + assets + "/missing.txt, which does not exist"},
      {"folder", "a",
       "folder is a link to a folder; extra files are taken one file at a time: name the folder it leads to as an "
       "extra path of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // Creating a symlink does not check its target, so the dangling gone.txt can be made like the
    // others.
    ASSERT_EQ(::symlink(c.target.c_str(), (assets + "/" + c.link).c_str()), 0);
    auto out = expandExtraPaths({{assets, ""}}, "");
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), failed + c.refused);
    // Each case must leave the folder as it found it, or an earlier bad link could be the one
    // reported for the next case. Removing a symlink deletes only the link, so assets/a and /etc
    // are not touched.
    std::filesystem::remove(assets + "/" + c.link);
  }
}

TEST(ExpandUserExtras, LinksInAFolderAreTheFilesTheyLeadToWhereTheSetupCopiesFiles) {
  // The installer copies what a link leads to, wherever that is; the other
  // layouts carry the link, whose text the user's machine reads.
  Sources src;
  // The library lies beside the extras folder, not in it, so the link to it breaks the rule for
  // carried links while still leading to a real file.
  writeFile(src.dir.file("build/lib.so"), "lib");
  const std::string extras = src.dir.file("extras");
  writeFile(extras + "/a.txt", "a");
  ASSERT_EQ(::symlink("../build/lib.so", (extras + "/lib.so").c_str()), 0);
  config::ResolvedConfig project;
  project.Package.ExtraFiles = {{extras, ""}};
  const NeverPacked never(project, src.dir.file("app"));
  NopLogger logger;
  // Only the target changes between rounds; the folder and its link stay the same, so a different
  // outcome comes from the target alone.
  for (const std::string target : {"inno", "zip", "dir", "msix"}) {
    SCOPED_TRACE(target);
    project.Package.Targets = {target};
    auto out = expandUserExtras(project.Package, never, logger);
    if (target == "inno") {
      ASSERT_TRUE(out.ok()) << out.error().message();
      // The source is the file the link leads to, build/lib.so, while the destination keeps the
      // link's place and name, extras/lib.so.
      EXPECT_EQ(out->root, (std::vector<ExtraFile>{{extras + "/a.txt", "extras/a.txt"},
                                                   {src.dir.file("build/lib.so"), "extras/lib.so"}}));
    } else {
      ASSERT_FALSE(out.ok());
      // The text is that of the folder expansion with "expand extraFiles: " put in front.
      EXPECT_EQ(out.error().message(), "expand extraFiles: failed to expand directory " + extras +
                                           ": lib.so is a link to " + src.dir.file("build/lib.so") + ", outside " +
                                           extras);
    }
  }
  // What the installer could not copy either.
  project.Package.Targets = {"inno"};
  // The lib.so link stays in the folder for the cases below. It is accepted for this target, so
  // the refusal must come from the link each case adds.
  const std::string failed = "expand extraFiles: failed to expand directory " + extras + ": ";
  struct Case {
    std::string link, target, refused;
  } cases[] = {
      {"gone.txt", "../build/missing.txt",
       "gone.txt is a link to " + src.dir.file("build/missing.txt") + ", which does not exist"},
      {"loop", "loop", "loop is a link that leads round a loop of links"},
      {"folder", "../build",
       "folder is a link to a folder; extra files are taken one file at a time: name the folder it leads to as an "
       "extra path of its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // The "loop" case links to its own name, so following it never reaches a file; it gets a
    // message of its own rather than the one for a missing target.
    ASSERT_EQ(::symlink(c.target.c_str(), (extras + "/" + c.link).c_str()), 0);
    auto out = expandUserExtras(project.Package, never, logger);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message(), failed + c.refused);
    std::filesystem::remove(extras + "/" + c.link);
  }
}

// A link named directly is followed, unlike one met while walking a folder: the source becomes
// readme.txt, but the destination keeps the name the user gave, current.txt.
TEST(ExpandExtraPaths, AFileNamedThroughALinkIsTheFileItLeadsTo) {
  Sources src;
  ASSERT_EQ(::symlink("readme.txt", src.dir.file("current.txt").c_str()), 0);
  auto out = expandExtraPaths({{src.dir.file("current.txt"), ""}}, "");
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, (std::vector<ExtraFile>{{src.dir.file("readme.txt"), "current.txt"}}));
}

TEST(ExpandExtraPaths, SourcesAndSkips) {
  Sources src;
  // An entry with a blank source is skipped without an error, whatever its destination. The second
  // source carries the Windows extended-length prefix \\?\, which is dropped before the file is
  // looked up and does not appear in the result.
  auto out = expandExtraPaths({{"  ", "ignored"}, {"\\\\?\\" + src.dir.file("readme.txt"), ""}}, "");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, (std::vector<ExtraFile>{{src.dir.file("readme.txt"), "readme.txt"}}));

  // Only a blank source is skipped; a named one that does not exist fails the expansion.
  auto missing = expandExtraPaths({{src.dir.file("gone"), ""}}, "");
  EXPECT_EQ(missing.error().message(), "extra path \"" + src.dir.file("gone") + "\" does not exist: stat " +
                                           src.dir.file("gone") + ": no such file or directory");
  // A prefix alone creates no entry.
  EXPECT_TRUE(expandExtraPaths({}, "package")->empty());
}

// File names on Linux may hold a colon, so the check has to cover names found by the walk, not
// just destinations typed by the user. The message shows the destination, odd/a:b, and the folder
// being expanded.
TEST(ExpandExtraPaths, RefusesFolderEntriesWithColons) {
  Sources src;
  writeFile(src.dir.file("odd/a:b"), "x");
  auto out = expandExtraPaths({{src.dir.file("odd"), ""}}, "");
  EXPECT_EQ(out.error().message(),
            "failed to expand directory " + src.dir.file("odd") + ": extra path destination is invalid: odd/a:b");
}

// Names are compared without regard to case, but messages keep the spelling of each claim.
// Reserved names and application files are claimed before the extra files, so a clash with them is
// told against the extra file.
TEST(EnsureUpdateExtraFileConflicts, ClaimsByLowerCasedDestination) {
  // These are relative to the application folder and claim places below package/, so App.exe here
  // does not clash with the launcher of the same name at the top. The leading space in "
  // notes.txt" is kept, which leaves package/notes.txt free.
  const std::vector<std::string> files = {"App.exe", "bin/app.exe", " notes.txt"};
  const std::vector<ExtraFile> base = {{"/tmp/l", "App.exe"}, {"/tmp/u", "updater.exe"}};
  struct Case {
    const char* label;
    std::vector<ExtraFile> extras;
    std::string message;
  };
  // Puts the launcher and updater ahead of the case's own files, so they hold their names first
  // and a later app.EXE is reported as already used by /tmp/l.
  auto with = [&](std::vector<ExtraFile> more) {
    std::vector<ExtraFile> all = base;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The first offence in list order wins, whether a clash or an empty destination: zz, ZZ, aa, AA
  // reports ZZ, not AA. A folder belongs to the first file that needed it, so Package/readme.txt
  // clashes with target:App.exe. Files may share a folder only in one spelling, and a clash of
  // whole file paths is told before that of their folders, as package/BIN/App.exe shows.
  for (const Case& c : std::vector<Case>{
           {"clean", with({{"/s/r", "docs/readme.txt"}, {"/s/p", "package/docs/readme.txt"}}), ""},
           {"spaces at the ends belong to the name", with({{"/s/n", "package/notes.txt"}}), ""},
           {"a destination through ..", with({{"/s/x", "docs/../package/BIN/App.exe"}}),
            "file path conflict: package/BIN/App.exe (from /s/x, already used by target:bin/app.exe)"},
           {"a destination with empty parts", with({{"/s/x", "package//bin/./app.exe"}}),
            "file path conflict: package/bin/app.exe (from /s/x, already used by target:bin/app.exe)"},
           {"reserved app.dat", with({{"/s/a", "APP.DAT"}}),
            "file path conflict: APP.DAT (from /s/a, already used by reserved)"},
           {"reserved settings", with({{"/s/s", "\\settings.json"}}),
            "file path conflict: settings.json (from /s/s, already used by reserved)"},
           {"application file", with({{"/s/x", "package/BIN/App.exe"}}),
            "file path conflict: package/BIN/App.exe (from /s/x, already used by target:bin/app.exe)"},
           {"case-only duplicate", with({{"/s/1", "Docs/A.txt"}, {"/s/2", "docs/a.TXT"}}),
            "file path conflict: docs/a.TXT (from /s/2, already used by /s/1)"},
           {"named like the launcher", with({{"/s/l", "app.EXE"}}),
            "file path conflict: app.EXE (from /s/l, already used by /tmp/l)"},
           {"named like the updater", with({{"/s/u", "Updater.exe"}}),
            "file path conflict: Updater.exe (from /s/u, already used by /tmp/u)"},
           {"empty destination", with({{"/s/e", " / "}}), "extra file destination path is empty"},
           {"the first conflict in claim order", with({{"/s/z", "zz"}, {"/s/Z", "ZZ"}, {"/s/a", "aa"}, {"/s/A", "AA"}}),
            "file path conflict: ZZ (from /s/Z, already used by /s/z)"},
           {"a third claim", with({{"/s/1", "q"}, {"/s/2", "Q"}, {"/s/3", "q"}}),
            "file path conflict: Q (from /s/2, already used by /s/1)"},
           {"a conflict before an empty destination", with({{"/s/1", "x"}, {"/s/2", "X"}, {"/s/e", " / "}}),
            "file path conflict: X (from /s/2, already used by /s/1)"},
           {"an empty destination before a conflict", with({{"/s/e", " / "}, {"/s/1", "x"}, {"/s/2", "X"}}),
            "extra file destination path is empty"},
           {"folders shared in one spelling",
            with({{"/s/1", "docs/a.txt"},
                  {"/s/2", "docs/b/c.txt"},
                  {"/s/3", "x"},
                  {"/s/4", "docs/d.txt"},
                  {"/s/5", "package/bin/more.dll"}}),
            ""},
           {"a file where a folder is", with({{"/s/1", "docs/a.txt"}, {"/s/2", "docs"}}),
            "file path conflict: docs is both a file and a folder (from /s/2, already used by /s/1)"},
           {"a folder where a file is", with({{"/s/1", "docs"}, {"/s/2", "Docs/a.txt"}}),
            "file path conflict: folder Docs and file docs differ only in letter case, which Windows does not tell "
            "apart (from /s/2, already used by /s/1)"},
           {"an application folder in another case", with({{"/s/1", "package/BIN/tool.dll"}}),
            "file path conflict: folder package/BIN and folder package/bin differ only in letter case, which Windows "
            "does not tell apart (from /s/1, already used by target:bin/app.exe)"},
           {"the application folder in another case", with({{"/s/1", "Package/readme.txt"}}),
            "file path conflict: folder Package and folder package differ only in letter case, which Windows does "
            "not tell apart (from /s/1, already used by target:App.exe)"},
           {"a folder named like a reserved file", with({{"/s/1", "App.Dat/x"}}),
            "file path conflict: folder App.Dat and file app.dat differ only in letter case, which Windows does not "
            "tell apart (from /s/1, already used by reserved)"},
       }) {
    // Success has an empty message, so the clean cases are checked by the same comparison.
    EXPECT_EQ(ensureUpdateExtraFileConflicts(files, c.extras).message(), c.message) << c.label;
  }
}

// Application files can clash among themselves when they come from a file system that tells case
// apart.
TEST(EnsureUpdateExtraFileConflicts, ApplicationFilesAndFoldersOfOneNameButForCase) {
  struct Case {
    const char* label;
    std::vector<std::string> files;
    std::string message;
  };
  // Whole path parts are compared, so the folder A and the file a.txt live side by side. In the
  // deepest case both files share x without complaint, and the message names x/lib and x/Lib, the
  // level where the spellings part.
  for (const Case& c : std::vector<Case>{
           {"clean", {"A/b.txt", "A/c/d.txt", "B", "a.txt"}, ""},
           {"two files",
            {"Notes.txt", "notes.txt"},
            "file path conflict: package/notes.txt (from target:notes.txt, already used by target:Notes.txt)"},
           {"a file and a folder",
            {"A", "a/b.txt"},
            "file path conflict: folder package/a and file package/A differ only in letter case, which Windows does "
            "not tell apart (from target:a/b.txt, already used by target:A)"},
           {"two folders",
            {"A/b.txt", "a/c.txt"},
            "file path conflict: folder package/a and folder package/A differ only in letter case, which Windows "
            "does not tell apart (from target:a/c.txt, already used by target:A/b.txt)"},
           {"folders deeper down",
            {"x/Lib/a.dll", "x/b.txt", "x/lib/c.dll"},
            "file path conflict: folder package/x/lib and folder package/x/Lib differ only in letter case, which "
            "Windows does not tell apart (from target:x/lib/c.dll, already used by target:x/Lib/a.dll)"},
       }) {
    // With no extra files passed, both sides of a reported conflict are application files, each
    // marked "target:".
    EXPECT_EQ(ensureUpdateExtraFileConflicts(c.files, {}).message(), c.message) << c.label;
  }
}

}  // namespace
}  // namespace qh::packer
