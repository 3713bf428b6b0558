// The directory packer: name normalisation, option checks, the layout it
// copies, and that no entry is ever written through a link placed earlier.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/context.h"
#include "base/error.h"
#include "base/syserror.h"
#include "packer/packers/dir/packer.h"
#include "packer/packers/dir/rel_path.h"
#include "support/temp_dir.h"

namespace qh::packer::dir {
namespace {

namespace fs = std::filesystem;
using qh::testing::readFile;
using qh::testing::TempDir;
using qh::testing::writeFile;

// Backslashes become slashes, one leading slash is dropped, and then "." and ".." are resolved.
// "//etc/passwd" is still absolute after losing one slash and is refused. Spaces within a name
// stay, as in "  a/b.txt ", but a name of nothing else counts as empty.
TEST(DirRelPath, NormalisesOrRefuses) {
  struct Case {
    // An empty error marks a name that must be accepted, with want as the result.
    std::string name, want, error;
  } cases[] = {
      {"a\\b.txt", "a/b.txt", ""},
      {"/a/b.txt", "a/b.txt", ""},
      {"  a//./c/../b.txt ", "  a/b.txt ", ""},
      {"a/../b.txt", "b.txt", ""},
      {"../b.txt", "", "path escapes output directory"},
      {"a/../../b.txt", "", "path escapes output directory"},
      {"//etc/passwd", "", "path escapes output directory"},
      {"..", "", "path escapes output directory"},
      {"C:/x", "", "path must not contain drive letters or URLs"},
      {"", "", "path is empty"},
      {" ", "", "path is empty"},
      {".", "", "path is empty"},
      {"a/..", "", "path is empty"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = normalizeRelPath(c.name);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

// A source folder with two files and options that pack successfully. Tests change single options
// before calling pack, and everything lies in a temporary directory of its own.
struct Tree {
  TempDir dir;
  PackOptions options;
  NopLogger logger;

  // The umask is fixed so that new directories get mode 0755, which an expected message below
  // spells out as drwxr-xr-x. It applies to the whole process and isn't restored.
  Tree() {
    ::umask(022);
    writeFile(dir.file("app/App.exe"), "MZ app");
    writeFile(dir.file("app/data/readme.txt"), "read me");
    options.TargetDir = dir.file("app");
    options.Files = {"App.exe", "data/readme.txt"};
    options.OutputDir = dir.file("out");
    options.AppName = "MyApp";
    options.AppVersion = "1.2.3";
  }
  // The output folder is named from the app name and version. Target files go under package/ in
  // it, while extra files are placed relative to the folder itself.
  std::string layout(const std::string& rel = "") const {
    return dir.file("out/MyApp-v1.2.3") + (rel.empty() ? "" : "/" + rel);
  }
  // Each call makes a new packer, so repeated runs on one tree share nothing but the options, the
  // logger and what is on disk.
  Result<PackageResult> pack(const Context& ctx = Context::background()) {
    return DirPacker(logger).pack(ctx, options);
  }
};

// All cases but the last break two options at once, and the message must be about the one checked
// first. Blank strings of spaces or tabs count as empty.
TEST(DirPacker, ChecksOptionsInOrder) {
  struct Case {
    std::function<void(PackOptions&)> change;
    std::string error;
  } cases[] = {
      {[](PackOptions& o) {
         o.TargetDir = " ";
         o.OutputDir = "";
       },
       "target directory must not be empty"},
      {[](PackOptions& o) {
         o.OutputDir = "\t";
         o.AppName = "";
       },
       "output directory must not be empty"},
      {[](PackOptions& o) {
         o.AppName = "";
         o.AppVersion = "";
       },
       "app name must not be empty"},
      {[](PackOptions& o) {
         o.AppVersion = " ";
         o.Files.clear();
       },
       "app version must not be empty"},
      {[](PackOptions& o) { o.Files.clear(); }, "no files to package"},
  };
  for (const Case& c : cases) {
    Tree tree;
    c.change(tree.options);
    Result<PackageResult> got = tree.pack();
    ASSERT_FALSE(got.ok()) << c.error;
    EXPECT_EQ(got.error().message(), c.error);
    // The checks come before any writing, so a refused run doesn't even create the output
    // directory.
    EXPECT_FALSE(fs::exists(tree.dir.file("out")));
  }
}

TEST(DirPacker, LaysOutFilesLinksAndExtras) {
  Tree tree;
  writeFile(tree.dir.file("app/locked.bin"), "locked");
  ::chmod(tree.dir.file("app/locked.bin").c_str(), 0444);
  ::symlink("data/readme.txt", tree.dir.file("app/readme-link").c_str());
  writeFile(tree.dir.file("extra/app.dat"), "{}");
  // Each name is written in a form that normalisation has to change, and the source is found by
  // the result: "x/../readme-link" becomes "readme-link" although there is no folder x.
  tree.options.Files = {"App.exe", "data\\readme.txt", "/locked.bin", "x/../readme-link"};
  // The third entry has a blank source and is passed over without an error. The fourth has an
  // empty destination and must not make the run fail either.
  tree.options.ExtraFiles = {{tree.dir.file("extra/app.dat"), "app.dat"},
                             {tree.dir.file("extra/app.dat"), "package/meta/app.dat"},
                             {" ", "skipped.txt"},
                             {tree.dir.file("extra/app.dat"), ""}};
  Result<PackageResult> got = tree.pack();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->Path, tree.layout());
  EXPECT_EQ(got->PackageType, "full");
  EXPECT_EQ(got->MD5, "");
  struct stat folder {};
  ASSERT_EQ(::stat(tree.layout().c_str(), &folder), 0);
  // For a folder the size is what stat reports for the directory itself, not the sum of the files
  // in it.
  EXPECT_EQ(got->Size, folder.st_size);
  EXPECT_EQ(readFile(tree.layout("package/data/readme.txt")), "read me");
  EXPECT_EQ(readFile(tree.layout("app.dat")), "{}");
  EXPECT_EQ(readFile(tree.layout("package/meta/app.dat")), "{}");
  EXPECT_FALSE(fs::exists(tree.layout("skipped.txt")));
  // The link is copied as a link with its text unchanged, so it points to the copy of readme.txt
  // within the layout.
  EXPECT_EQ(fs::read_symlink(tree.layout("package/readme-link")), "data/readme.txt");
  struct stat st {};
  ASSERT_EQ(::stat(tree.layout("package/locked.bin").c_str(), &st), 0);
  // The copy keeps the read-only mode of its source, so the content has to be written despite the
  // file ending up without write permission.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(readFile(tree.layout("package/locked.bin")), "locked");
}

TEST(DirPacker, FailuresNameTheEntry) {
  struct Case {
    std::vector<std::string> files;
    std::vector<ExtraFile> extras;
    // Empty where the message contains a temporary path and can't be given in full. In the last
    // case the source doesn't exist either, but the bad destination is reported, so that check
    // comes first.
    std::string error;
  } cases[] = {
      {{"../b.txt"}, {}, "invalid target file path \"../b.txt\": path escapes output directory"},
      {{"C:/x"}, {}, "invalid target file path \"C:/x\": path must not contain drive letters or URLs"},
      {{"data"}, {}, "failed to copy file data: unsupported file type: drwxr-xr-x"},
      {{}, {{"/dev/null", "null"}}, "failed to copy extra file null: unsupported file type: crw-rw-rw-"},
      {{"missing.txt"}, {}, ""},
      {{}, {{"/nonexistent", "../up.txt"}}, "invalid extra file path \"../up.txt\": path escapes output directory"},
  };
  for (const Case& c : cases) {
    Tree tree;
    tree.options.Files = c.files;
    tree.options.ExtraFiles = c.extras;
    Result<PackageResult> got = tree.pack();
    ASSERT_FALSE(got.ok());
    if (c.error.empty()) {
      // Calling rfind with position 0 tests whether the message begins with this text.
      EXPECT_EQ(got.error().message().rfind("failed to copy file missing.txt: lstat ", 0), 0u) << got.error().message();
      // The added context must not hide the kind of the error, which callers can still test for.
      EXPECT_TRUE(is(got.error(), ErrNotExist));
    } else {
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(DirPacker, AFailedRunLeavesTheEarlierFolderAndNothingElse) {
  Tree tree;
  ASSERT_TRUE(tree.pack().ok());
  // App.exe comes first and can be copied, so the run fails when part of the new layout may
  // already be on disk.
  tree.options.Files = {"App.exe", "missing.txt"};
  ASSERT_FALSE(tree.pack().ok());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tree.dir.file("out"))) names.push_back(entry.path().filename());
  // An exact list, so a half-built folder left under any other name in the output directory would
  // fail the test too.
  EXPECT_EQ(names, std::vector<std::string>{"MyApp-v1.2.3"});
  EXPECT_TRUE(fs::exists(tree.layout("package/data/readme.txt")));
}

TEST(DirPacker, SecondRunReplacesTheFolder) {
  Tree tree;
  ASSERT_TRUE(tree.pack().ok());
  // Put into the finished folder by hand, to tell a replaced folder from one that was merely
  // written over.
  writeFile(tree.layout("stale.txt"), "old");
  tree.options.Files = {"App.exe"};
  ASSERT_TRUE(tree.pack().ok());
  EXPECT_FALSE(fs::exists(tree.layout("stale.txt")));
  EXPECT_FALSE(fs::exists(tree.layout("package/data")));
  EXPECT_TRUE(fs::exists(tree.layout("package/App.exe")));
}

// A link placed by one entry must not carry a later entry outside the
// layout, whichever list the two come from.
TEST(DirPacker, NeverWritesThroughALinkItPlaced) {
  Tree tree;
  fs::create_directories(tree.dir.file("victim"));
  ::symlink(tree.dir.file("victim").c_str(), tree.dir.file("app/lib").c_str());
  writeFile(tree.dir.file("extra/evil.txt"), "evil");
  // The link is placed as package/lib and leads to the victim folder. The extra file's destination
  // then runs through it, so following the link would write evil.txt outside the layout.
  tree.options.Files = {"lib"};
  tree.options.ExtraFiles = {{tree.dir.file("extra/evil.txt"), "package/lib/evil.txt"}};
  Result<PackageResult> got = tree.pack();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("failed to copy extra file package/lib/evil.txt: ", 0), 0u)
      << got.error().message();
  EXPECT_NE(got.error().message().find("symbolic link"), std::string::npos) << got.error().message();
  // The error alone isn't enough: nothing may have been written through the link before it was
  // raised.
  EXPECT_TRUE(fs::is_empty(tree.dir.file("victim")));

  // The same through a link that replaces the application's own folder.
  Tree second;
  fs::create_directories(second.dir.file("victim"));
  ::symlink(second.dir.file("victim").c_str(), second.dir.file("extra-link").c_str());
  second.options.ExtraFiles = {{second.dir.file("extra-link"), "package/data"}};
  // With no target files, both entries come from the list of extras: the first puts a link at
  // package/data and the second tries to write beneath it.
  second.options.Files = {};
  writeFile(second.dir.file("extra/readme.txt"), "x");
  second.options.ExtraFiles.push_back({second.dir.file("extra/readme.txt"), "package/data/readme.txt"});
  got = second.pack();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(fs::is_empty(second.dir.file("victim")));
}

TEST(DirPacker, CancellationIsReturnedAsItIs) {
  Tree tree;
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  Result<PackageResult> got = tree.pack(ctx);
  ASSERT_FALSE(got.ok());
  // sameAs is used with the cancellation error itself, which must come back without the context
  // that other failures get.
  EXPECT_TRUE(got.error().sameAs(ErrCanceled)) << got.error().message();
}

}  // namespace
}  // namespace qh::packer::dir
