// File utilities: listing, path normalisation, checks, digests, copies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/context.h"
#include "base/strings.h"
#include "support/child.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace qh::util {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Names are compared byte by byte within each folder: 'A' (65) comes before 'B' (66), '_' (95) and
// 'a' (97). A folder's files take the place of the folder's name, so all of "a/" comes before
// "a.txt". Sorting whole paths would put "a.txt" first, since '.' (46) is less than '/' (47).
TEST(CollectFilesTest, ListsEachFolderByNameWithoutFollowingLinks) {
  TempDir dir;
  for (const char* name : {"b.txt", "B.txt", "_", "a.txt", "a/Z.txt", "a/a.txt", "a/deep/er/f", "A/x"}) {
    writeFile(dir.file(name), name);
  }
  // Folders are not entries of their own: this chain holds no file, so nothing of it shows up in
  // the expected list.
  fs::create_directories(dir.file("empty/inner"));
  fs::create_directory_symlink(dir.file("a"), dir.file("link"));
  // The target does not exist, so the entry can only be listed by looking at the link itself;
  // following it would end in an error.
  fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));

  // The optional second argument receives the links alone. They stay in the main list too, as
  // "dangling" and "link" below show.
  std::vector<std::string> links;
  auto [files, err] = collectFiles(dir.path(), &links);
  ASSERT_FALSE(err) << err.message();
  // "a/..." before "a.txt": names are sorted per folder, not whole paths.
  EXPECT_EQ(files, (std::vector<std::string>{"A/x", "B.txt", "_", "a/Z.txt", "a/a.txt", "a/deep/er/f", "a.txt", "b.txt",
                                             "dangling", "link"}));
  EXPECT_EQ(links, (std::vector<std::string>{"dangling", "link"}));

  // A root that is itself a link to a folder is listed through the link.
  fs::create_directory_symlink(dir.file("a"), dir.file("root-link"));
  // Results are relative to the root that was passed, so "a/Z.txt" from above is now plain
  // "Z.txt", with no trace of "root-link".
  auto [throughLink, linkErr] = collectFiles(dir.file("root-link"));
  ASSERT_FALSE(linkErr);
  EXPECT_EQ(throughLink, (std::vector<std::string>{"Z.txt", "a.txt", "deep/er/f"}));
}

TEST(CollectFilesTest, StopsAtTheFirstErrorWithWhatItGathered) {
  TempDir dir;
  // A root that cannot be opened gives an empty list together with the error.
  auto [none, missing] = collectFiles(dir.file("missing"));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(missing.message(), "open " + dir.file("missing") + ": no such file or directory");

  // Root can read a folder of mode 0, so the error expected below would not occur. The missing
  // root above needs no such condition and is checked first.
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  // The sorted walk takes a, b, c in turn: "a/file" is gathered, "b/locked" fails, and "c/file" is
  // not reached. Renaming these folders can change which files the partial result holds.
  writeFile(dir.file("a/file"), "x");
  writeFile(dir.file("b/locked/file"), "x");
  writeFile(dir.file("c/file"), "x");
  ::chmod(dir.file("b/locked").c_str(), 0);
  // The folder is closed for this call alone. Its mode comes back before the results are checked,
  // because a user other than root cannot empty a folder of mode 0.
  auto [files, err] = collectFiles(dir.path());
  ::chmod(dir.file("b/locked").c_str(), 0755);
  EXPECT_EQ(files, std::vector<std::string>{"a/file"});
  EXPECT_EQ(err.message(), "open " + dir.file("b/locked") + ": permission denied");
}

// Every name that comes back is read as "/"-separated, and a backslash is a
// separator on Windows as well: a name holding one would be looked for in a
// folder that is not there.
TEST(CollectFilesTest, ANameHoldingABackslashIsRefusedNamingIt) {
  // The backslash sits once in a file's name and once in a folder's. In the second case the error
  // has to name the folder, not the file below it.
  for (const char* name : {"data\\notes.txt", "lib\\v1/a.txt"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    writeFile(dir.file("a.txt"), "x");
    writeFile(dir.file(name), "x");
    auto [files, err] = collectFiles(dir.path());
    // Cuts the name at its first '/': "lib\v1/a.txt" becomes "lib\v1". Without a '/', find returns
    // npos and substr keeps the whole name.
    std::string named = dir.file(std::string(name).substr(0, std::string(name).find('/')));
    EXPECT_EQ(err.message(),
              named + " holds a backslash in its name, which Windows reads as a folder separator; rename it");
    // "a.txt" sorts before both "data..." and "lib...", so it was already gathered when the walk
    // stopped.
    EXPECT_EQ(files, std::vector<std::string>{"a.txt"});
  }
}

// Windows file names and the update manifest are Unicode: a name of other
// bytes would be recorded as another name, and two such names as one.
TEST(CollectFilesTest, ANameThatIsNotUTF8IsRefusedNamingIt) {
  // Linux accepts any byte but '/' and NUL in a name, and 0xff cannot occur in UTF-8. The message
  // prints that byte as the four characters \xff, which keeps the message itself readable text.
  TempDir dir;
  writeFile(dir.file("a.txt"), "x");
  writeFile(dir.file("bad\xff.txt"), "x");
  auto [files, err] = collectFiles(dir.path());
  EXPECT_EQ(err.message(), "\"" + dir.file("bad\\xff.txt") +
                               "\" has a name that is not valid UTF-8, which Windows cannot hold; rename it");
  EXPECT_EQ(files, std::vector<std::string>{"a.txt"});
}

// Relative input is joined to the working folder, both kinds of slash separate, "." and ".." are
// resolved, and a trailing slash goes. For example, "a\b/../c\" turns into "a/b/../c/" and then
// "a/c" below cwd.
TEST(FilesTest, NormalizePath) {
  std::string cwd = fs::current_path().string();
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\\b/../c\\", cwd + "/a/c"},
      {"/x//y/./z/", "/x/y/z"},
      {"\\\\?\\/srv/app\\bin", "/srv/app/bin"},
      {".", cwd},
  };
  for (const Case& c : cases) {
    Result<std::string> got = normalizePath(c.in);
    ASSERT_TRUE(got.ok()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  EXPECT_EQ(normalizePath("").error().message(), "path must not be empty");
  // 2100 times "/d" makes 4200 bytes, over the limit of 4095. The message quotes just the first
  // 200 characters. Cut to 4094 bytes the path passes, although no such folder needs to exist.
  std::string deep;
  for (int i = 0; i < 2100; ++i) deep += "/d";
  EXPECT_EQ(normalizePath(deep).error().message(),
            "path \"" + deep.substr(0, 200) + "\u2026\" is 4200 bytes long, more than the 4095 bytes a path may have");
  EXPECT_TRUE(normalizePath(deep.substr(0, 4094)).ok());
  // Where normalizePath reports an error, as for empty input, this variant hands the input back
  // unchanged.
  EXPECT_EQ(normalizedPathOrInput(""), "");
  // One prefix is removed and no more: what remains here begins with the same four characters
  // again and is kept.
  EXPECT_EQ(stripExtendedPathPrefix("\\\\?\\\\\\?\\x"), "\\\\?\\x");
}

TEST(FilesTest, ExistenceAndExtensionChecks) {
  TempDir dir;
  std::string icon = dir.file("App.ICO");
  writeFile(icon, "icon");
  fs::create_symlink(icon, dir.file("link.ico"));
  EXPECT_TRUE(fileExists(icon));
  // The check follows links: a link to a regular file counts as a file, while a folder does not.
  EXPECT_TRUE(fileExists(dir.file("link.ico")));
  EXPECT_FALSE(fileExists(dir.path()));
  EXPECT_TRUE(dirExists(dir.path()));
  EXPECT_FALSE(dirExists(icon));
  EXPECT_FALSE(fileExists(dir.file("missing")));

  // An empty Error converts to false, so this means accepted: the extension is compared without
  // regard to case, "ICO" against ".ico".
  EXPECT_FALSE(validateFileExtension(icon, ".ico", "icon file"));
  EXPECT_EQ(validateFileExtension(icon, ".exe", "executable").message(), "executable must be a .exe file: " + icon);
  // This path is missing and also has the wrong extension. The answer shows that existence is
  // checked first.
  EXPECT_EQ(validateFileExtension(dir.file("none.exe"), ".ico", "icon file").message(),
            "icon file does not exist: " + dir.file("none.exe"));
  // A folder is reported as not existing, because only a file satisfies this check.
  EXPECT_EQ(validateFileExists(dir.path(), "executable").message(), "executable does not exist: " + dir.path());
}

TEST(FilesTest, MD5MatchesMd5sumAndRefusesSpecialFiles) {
  TempDir dir;
  std::string big = dir.file("big.bin");
  std::string content;
  // Seven bytes over 3 MiB leave a partial last block for any power-of-two buffer. The pattern
  // repeats every 251 bytes, out of step with such blocks, so blocks read in the wrong order would
  // change the digest.
  for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) content += static_cast<char>(i * 31 % 251);
  writeFile(big, content);
  qh::testing::ChildResult peer = qh::testing::run({"md5sum", big});
  ASSERT_EQ(peer.status, 0) << peer.output;
  // md5sum prints the digest, blanks and the file name; the part before the first blank is the
  // digest.
  EXPECT_EQ(*calculateMD5(big), split(peer.output, " ")[0]);
  EXPECT_EQ(calculateMD5Bytes(""), "d41d8cd98f00b204e9800998ecf8427e");

  // Opening a pipe that has no writer would normally block, and /dev/zero has no end. Both must be
  // turned down by their kind before any reading starts.
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(calculateMD5(fifo).error().message(),
            "failed to open file: " + fifo + " is a named pipe, not a regular file");
  EXPECT_EQ(calculateMD5("/dev/zero").error().message(),
            "failed to open file: /dev/zero is a device, not a regular file");
  EXPECT_EQ(calculateMD5(dir.path()).error().message(),
            "failed to open file: " + dir.path() + " is a directory, not a regular file");
  EXPECT_EQ(calculateMD5(dir.file("missing")).error().message(),
            "failed to open file: open " + dir.file("missing") + ": no such file or directory");
}

TEST(FilesTest, CopyFileCopiesContentOnlyAndRefusesToDestroyItsSource) {
  TempDir dir;
  std::string source = dir.file("source.txt");
  std::string target = dir.file("target.txt");
  // The source is shorter than the old target, so a copy that did not truncate would leave old
  // text behind "short". Its mode 0700 differs from what a new file gets: 0666 without the umask
  // bits 022 is 0644.
  writeFile(source, "short");
  ::chmod(source.c_str(), 0700);
  writeFile(target, "a much longer old content");
  ASSERT_FALSE(copyFile(source, target));
  EXPECT_EQ(readFile(target), "short");

  ::umask(022);
  std::string fresh = dir.file("fresh.txt");
  ASSERT_FALSE(copyFile(source, fresh));
  struct stat st {};
  ::stat(fresh.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The same file under its own name, through a hard link and through a symlink.
  fs::create_hard_link(source, dir.file("hard.txt"));
  fs::create_symlink(source, dir.file("soft.txt"));
  // Opening any of these for writing with truncation would empty the source before it was read.
  // Comparing path strings misses "./source.txt", and resolving links still misses the hard link,
  // so the files themselves have to be compared. The content is read back after each attempt.
  for (const std::string& alias : {source, dir.file("hard.txt"), dir.file("soft.txt"), dir.file("./source.txt")}) {
    Error err = copyFile(source, alias);
    EXPECT_EQ(err.message(), "failed to create destination file: " + alias + " is the same file as " + source);
    EXPECT_EQ(readFile(source), "short");
  }

  std::string fifo = dir.file("pipe");
  // The pipe is tried on both sides, since opening one can block for reading as well as for
  // writing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(copyFile(fifo, target).message(),
            "failed to open source file: " + fifo + " is a named pipe, not a regular file");
  EXPECT_EQ(copyFile(source, fifo).message(),
            "failed to create destination file: " + fifo + " is a named pipe, not a regular file");
  EXPECT_EQ(copyFile(dir.file("missing"), target).message(),
            "failed to open source file: open " + dir.file("missing") + ": no such file or directory");
  // Missing parent folders of the target are not created.
  EXPECT_EQ(copyFile(source, dir.file("no/such/dir")).message(),
            "failed to create destination file: open " + dir.file("no/such/dir") + ": no such file or directory");
}

TEST(FilesTest, FormatSize) {
  // Units step by 1024 with one decimal, and values below 1024, negative ones included, print as
  // plain bytes. The unit is chosen before rounding: 1048575 / 1024 is 1023.999, still KB, and
  // prints as "1024.0 KB". GB is the largest unit used here, so 5 * 1024^4 bytes print as "5120.0
  // GB".
  struct Case {
    int64_t bytes;
    std::string want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-5000, "-5000 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {5497558138880, "5120.0 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatSize(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace qh::util
