// In-place edits of the project file: golden files of every edit, each
// result also loaded back, and writes that fail half way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/error.h"
#include "base/unique_fd.h"
#include "config/errors.h"
#include "config/project_edit.h"
#include "config/project_load.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::config {
namespace {

namespace fs = std::filesystem;
using qh::testing::readFile;
using qh::testing::run;
using qh::testing::TempDir;
using qh::testing::writeFile;

// These files are inputs and expected outputs kept with the tests. The tests copy an input into a
// temporary folder before editing it.
std::string fixture(const std::string& name) { return qh::testing::fixturePath("project_edit/" + name); }

enum class Edit { AppID, PackerVersion };

struct GoldenCase {
  std::string file;
  Edit edit;
  std::string value;
  // The value the save call must return: true when the file was written, false when there was
  // nothing to change. It is not looked at when an error is expected.
  bool rewritten;
  std::string error;  // expected message, with <path> for the file's path
};

// Puts ".expected" before the extension, so "crlf.yaml" gives "crlf.expected.yaml" and the golden
// file keeps its type. The name must contain a dot; without one the second substr would throw.
std::string expectedName(const std::string& file) {
  size_t dot = file.rfind('.');
  return file.substr(0, dot) + ".expected" + file.substr(dot);
}

// Lets one loop drive both edits. They differ in effect: the app ID replaces a value that is
// there, while the packer version is written only where none is set.
Result<bool> runEdit(const ProjectConfigSource& source, Edit edit, const std::string& value) {
  return edit == Edit::AppID ? saveProjectAppID(source, value)
                             : saveProjectPackerVersionIfMissingToSource(source, value);
}

TEST(ProjectEditTest, GoldenFiles) {
  // The same input can suit one edit and not the other: publish_no_value.yaml refuses an app ID,
  // because publish is not a mapping, but takes a packer version, which goes elsewhere. Values
  // such as 0123 and 1.10 look like numbers and must still read back as the same text.
  const std::vector<GoldenCase> cases = {
      {"new_publish.yaml", Edit::AppID, "app_123", true, ""},
      {"provider_s3.yaml", Edit::AppID, "app_123", true, ""},
      {"same_id.yaml", Edit::AppID, "app_123", false, ""},
      {"digit_id.yaml", Edit::AppID, "0123", true, ""},
      {"digit_new.yaml", Edit::AppID, " 0123 ", true, ""},
      {"publish_no_value.yaml", Edit::AppID, "app_123", false,
       "invalid project config format: publish node is not a mapping"},
      {"publish_flow_empty.yaml", Edit::AppID, "app_123", true, ""},
      {"crlf.yaml", Edit::AppID, "app_123", true, ""},
      {"no_final_newline.yaml", Edit::AppID, "app_123", true, ""},
      {"non_ascii.yaml", Edit::AppID, "app_123", true, ""},
      {"single_quoted.yaml", Edit::AppID, "app_123", true, ""},
      {"second_document.yaml", Edit::AppID, "app_123", true, ""},
      {"empty.yaml", Edit::AppID, "app_123", false, "invalid project config format: root node must be a mapping"},
      {"cloud_scalar.yaml", Edit::AppID, "app_123", false,
       "invalid project config format: publish.cloud node is not a mapping"},
      {"indented_root.yaml", Edit::AppID, "app_123", true, ""},
      {"bom_comment.yaml", Edit::AppID, "app_123", true, ""},
      {"flow_root.yaml", Edit::AppID, "app_123", true, ""},
      // Changing an anchored value would change its aliases too: refused,
      // naming the alias.
      {"anchored_value.yaml", Edit::AppID, "app_123", false,
       "failed to serialize project config file: the edit would also change publish.copy, which shares its value "
       "with the edited key through a YAML anchor; give publish.copy a value of its own, or make the change by "
       "hand"},
      {"pv_present.yaml", Edit::PackerVersion, "1.4.2", false, ""},
      {"pv_keep_literal.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_explicit_key.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_blank.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_tilde.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_null.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_empty_value.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_before_target.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_append.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_new_before_publish.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_new_at_end.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_flow.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"pv_float_like.yaml", Edit::PackerVersion, "1.10", true, ""},
      {"publish_no_value.yaml", Edit::PackerVersion, "1.4.2", true, ""},
      {"json_sorted.json", Edit::AppID, "app_123", true, ""},
      {"json_publish_null.json", Edit::AppID, "app_123", true, ""},
      {"json_same_id.json", Edit::AppID, "app_123", false, ""},
      {"json_publish_array.json", Edit::AppID, "app_123", false,
       "invalid project config format: publish node is not an object"},
      {"json_pv_present.json", Edit::PackerVersion, "1.4.2", false, ""},
      {"json_pv_missing.json", Edit::PackerVersion, "1.4.2", true, ""},
      // Members spelt in other letter case are edited as spelt.
      {"json_cased_package.json", Edit::PackerVersion, "1.4.2", true, ""},
      {"json_cased_publish.json", Edit::AppID, "app_123", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (c.edit == Edit::AppID ? " appId" : " packerVersion"));
    // A fresh folder for each case, so an edit cannot affect the case after it.
    TempDir dir;
    fs::path path = dir.file(c.file);
    std::string input = readFile(fixture(c.file));
    writeFile(path, input);
    ProjectConfigSource source{path.string(), std::nullopt};

    auto result = runEdit(source, c.edit, c.value);
    std::string output = readFile(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message(), c.error);
      // A refused edit must leave the bytes alone, so the checks have to come before the write.
      EXPECT_EQ(output, input);
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(*result, c.rewritten);
    // With nothing to change, the file must match its input byte for byte, so these cases need no
    // golden file.
    if (!c.rewritten) {
      EXPECT_EQ(output, input);
      continue;
    }
    // This input serves both edits, so its golden file carries "pv" in its name to say which one
    // it belongs to. The app ID edit ends in an error and does not get this far.
    std::string name = c.file == "publish_no_value.yaml" ? "publish_no_value.pv.expected.yaml" : expectedName(c.file);
    EXPECT_EQ(output, readFile(fixture(name)));

    // The result reads back with the new value.
    auto doc = loadProjectConfigDocumentFromSource(source);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    // Repeats the trimming expected of the save call: " 0123 " loses its first character, then is
    // cut after index 3, giving "0123". The values in the table must not be blank, or
    // find_first_not_of would return npos and substr would throw.
    std::string trimmed = c.value.substr(c.value.find_first_not_of(' '));
    trimmed = trimmed.substr(0, trimmed.find_last_not_of(' ') + 1);
    if (c.edit == Edit::AppID) {
      // Asserted first, because the next lines dereference both optional sections.
      ASSERT_TRUE(doc->Publish && doc->Publish->Cloud);
      EXPECT_EQ(doc->Publish->Cloud->AppID.value_or(""), trimmed);
      // Saving an app ID also switches the provider to cloud, even when the file named another
      // one.
      EXPECT_EQ(doc->Publish->Provider.value_or(""), "cloud");
    } else {
      EXPECT_EQ(doc->Package.PackerVersion.value_or(""), trimmed);
    }
    // A second edit with the same value finds nothing to do.
    auto again = runEdit(source, c.edit, c.value);
    // The repeated edit has to recognise its own output. Otherwise each run would rewrite the
    // user's file.
    ASSERT_TRUE(again.ok()) << again.error().message();
    EXPECT_FALSE(*again);
    EXPECT_EQ(readFile(path), output);
  }
}

// The check that the edited file reads back takes each key of a key once,
// so keys nested deep in keys cost no more than their length.
TEST(ProjectEditTest, KeysNestedDeepInKeysAreEdited) {
  // "? " starts an explicit YAML key, so 200 of them make a mapping whose key is a mapping, and so
  // on down to "a". A check that visited each key twice per level would double its work 200 times
  // over. The depth stays below the 512 levels at which loading refuses a document.
  std::string nested;
  for (int i = 0; i < 200; i++) nested += "? ";
  std::string text = "extra:\n  " + nested + "a\nsource:\n  executable: a.exe\n";
  TempDir dir;
  fs::path path = dir.file("quillhaven.yaml");
  writeFile(path, text);
  auto result = saveProjectPackerVersionIfMissingToSource({path.string(), std::nullopt}, "1.4.2");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(*result);
  // The new section is appended and the text before it is kept byte for byte, nested keys
  // included.
  EXPECT_EQ(readFile(path), text + "package:\n  packerVersion: 1.4.2\n");
}

TEST(ProjectEditTest, StandardInputIsNotWritable) {
  // The path is "-" once trimmed, which means standard input. The content is supplied and valid,
  // so the refusal is about where it came from and not about what it says.
  ProjectConfigSource source{" - ", std::string("source:\n  executable: a.exe\n")};
  for (Edit edit : {Edit::AppID, Edit::PackerVersion}) {
    auto result = runEdit(source, edit, "x1");
    ASSERT_FALSE(result.ok());
    // Callers can tell this case by the error's identity, so that is checked as well as the
    // wording.
    EXPECT_TRUE(is(result.error(), ErrProjectConfigNotWritable));
    EXPECT_EQ(result.error().message(),
              "project config source is not writable: stdin (--config -); pass --config <path> to persist changes");
  }
}

TEST(ProjectEditTest, MissingFileAndBlankValues) {
  TempDir dir;
  std::string path = dir.file("absent.yaml");
  // The blanks around the path are removed before the lookup, and the message shows the trimmed
  // path.
  auto result = saveProjectAppID({"  " + path + " ", std::nullopt}, "app");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is(result.error(), ErrProjectConfigNotFound));
  EXPECT_EQ(result.error().message(), "project config file not found: " + path);

  // A blank value reads nothing, so even a missing file is no error.
  auto blank = saveProjectAppID({path, std::nullopt}, "  ");
  ASSERT_TRUE(blank.ok());
  EXPECT_FALSE(*blank);
  auto blankVersion = saveProjectPackerVersionIfMissingToSource({path, std::nullopt}, "");
  ASSERT_TRUE(blankVersion.ok());
  EXPECT_FALSE(*blankVersion);
}

TEST(ProjectEditTest, ParseFailureNamesTheResolvedPath) {
  TempDir dir;
  fs::path path = dir.file("quillhaven.yaml");
  writeFile(path, "publish: [unclosed\n");
  // Needs a value before the inner scope assigns the real one. An error is used, so the message
  // check below would fail if the assignment were lost.
  Result<bool> result = newError("unset");
  {
    // The empty path stands for the default file name in the current folder, so the test moves
    // there for the length of this scope.
    qh::testing::ScopedCwd cwd(dir.path());
    result = saveProjectAppID({"", std::nullopt}, "app");
  }
  ASSERT_FALSE(result.ok());
  // Although no path was given, the message holds the full one. The expected path goes through
  // canonical() because the temporary folder may itself be reached by a link. The comparison stops
  // at "line ", leaving the parser's own details open.
  std::string prefix = "failed to parse project config file " + fs::canonical(path).string() + ": yaml: line ";
  EXPECT_EQ(result.error().message().substr(0, prefix.size()), prefix) << result.error().message();
}

TEST(ProjectEditTest, FileTheLoaderRefusesIsRefusedWithItsError) {
  TempDir dir;
  // The YAML file repeats the package key, and the JSON file has a string where targets must be a
  // list. Editing either would mean guessing which content counts.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"q.yaml", "package:\n  name: Old\npackage:\n  name: Demo\n"},
      {"q.json", R"({"package": {"name": "Demo", "targets": "zip"}})"},
  };
  for (const auto& [name, input] : files) {
    fs::path path = fs::canonical(dir.path()) / name;
    for (Edit edit : {Edit::AppID, Edit::PackerVersion}) {
      // Written again for each edit, so both start from the same bytes.
      writeFile(path, input);
      ProjectConfigSource source{path.string(), std::nullopt};
      auto loaded = loadProjectConfigDocumentFromSource(source);
      ASSERT_FALSE(loaded.ok()) << name;
      auto result = runEdit(source, edit, "1.4.2");
      ASSERT_FALSE(result.ok()) << name;
      // The expected text is taken from the loader and not spelled out here, which ties the two
      // together: an edit must report what a load would report.
      EXPECT_EQ(result.error().message(), loaded.error().message());
      EXPECT_EQ(readFile(path), input);
    }
  }
}

// Fails after half of the bytes, as a full disk would.
class FullDisk : public FileOps {
 public:
  // The first call stores half the bytes and returns that short count, which is a valid result of
  // write(). The caller has to ask again for the rest and then meets ENOSPC.
  ssize_t write(int fd, const void* data, size_t size) override {
    if (written_ > 0) {
      errno = ENOSPC;
      return -1;
    }
    size_t half = size / 2;
    written_ += half;
    return FileOps::write(fd, data, half);
  }

 private:
  // Not reset, so a disk that is full stays full. Later writes fail as well, including one that
  // tries to put old content back.
  size_t written_ = 0;
};

// Covers the other end of a replacement: the new content is written in full, but moving it over
// the original fails, as it does between two file systems.
class FailingRename : public FileOps {
 public:
  int rename(const char*, const char*) override {
    errno = EXDEV;
    return -1;
  }
};

TEST(ProjectEditTest, FailedWriteLeavesTheOriginalUntouched) {
  FullDisk fullDisk;
  FailingRename failingRename;
  // The element type is spelled out because pointers to two different classes do not give a braced
  // list one deduced type. The FullDisk object is shared by both files: the first file gets half a
  // write, and the second fails at its first write.
  for (FileOps* ops : std::initializer_list<FileOps*>{&fullDisk, &failingRename}) {
    for (std::string name : {"provider_s3.yaml", "json_sorted.json"}) {
      SCOPED_TRACE(name);
      TempDir dir;
      fs::path path = dir.file(name);
      std::string input = readFile(fixture(name));
      writeFile(path, input);
      auto result = saveProjectAppID({path.string(), std::nullopt}, "app_123", *ops);
      ASSERT_FALSE(result.ok());
      // Only the start is compared, because the cause differs: no space in one case, a failed
      // rename in the other.
      std::string prefix = "failed to write project config file " + path.string() + ": ";
      EXPECT_EQ(result.error().message().substr(0, prefix.size()), prefix) << result.error().message();
      EXPECT_EQ(readFile(path), input);
      // No temporary file is left behind.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
  }
}

TEST(ProjectEditTest, RewriteKeepsPermissionsAndReplacesTheLinkTarget) {
  TempDir dir;
  // The target lies in its own folder, apart from the link, so the count at the end shows
  // leftovers beside the real file.
  fs::create_directory(dir.file("real"));
  fs::path target = dir.file("real/quillhaven.yaml");
  fs::path link = dir.file("link.yaml");
  writeFile(target, "source:\n  executable: app.exe\n");
  // An unusual mode on purpose: a replacement file that kept its creation mode would most likely
  // not end up with 0640.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  fs::create_symlink(target, link);

  auto result = saveProjectPackerVersionIfMissingToSource({link.string(), std::nullopt}, "2.0.0");
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(*result);
  // Renaming over the path as given would replace the link with a plain file and leave the target
  // unedited. The path has to be resolved first.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target), "source:\n  executable: app.exe\npackage:\n  packerVersion: 2.0.0\n");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("real")), fs::directory_iterator()), 1);
}

// Read-only for us: mode 0444 (0555 for a folder), or for root immutable.
bool makeUnwritable(const fs::path& path) {
  // Root is not held back by permission bits, so it needs the immutable flag instead. A folder
  // keeps its execute bits, as files inside could not be opened without them. False means the lock
  // could not be set, for example on a file system without that flag, and the callers then skip.
  if (geteuid() != 0) return chmod(path.c_str(), fs::is_directory(path) ? 0555 : 0444) == 0;
  return run({"chattr", "+i", path}).status == 0;
}

TEST(ProjectEditTest, UnwritableFileFailsAndStaysAsItWas) {
  TempDir dir;
  for (std::string name : {"quillhaven.yaml", "quillhaven.json"}) {
    fs::path path = dir.file(name);
    std::string input = name.ends_with("json") ? "{}" : "source:\n  executable: app.exe\n";
    writeFile(path, input);
    if (!makeUnwritable(path)) GTEST_SKIP() << "cannot make a file unwritable here";
    auto result = saveProjectAppID({path.string(), std::nullopt}, "app_123");
    // Cleared before the first ASSERT, which would leave the function and keep a file that root
    // could not delete.
    if (geteuid() == 0) run({"chattr", "-i", path});
    ASSERT_FALSE(result.ok());
    // The "open" part shows that the save stops at opening the file. A replacement by rename could
    // succeed here, since the folder is writable, but it would override the protection on the
    // file. The system's reason is left out because it differs between a read-only mode and the
    // immutable flag.
    std::string prefix = "failed to write project config file " + path.string() + ": open " + path.string() + ": ";
    EXPECT_EQ(result.error().message().substr(0, prefix.size()), prefix) << result.error().message();
    EXPECT_EQ(readFile(path), input);
  }
}

TEST(ProjectEditTest, FolderWithoutRoomForATemporaryFileIsWrittenInPlace) {
  TempDir dir;
  fs::path folder = dir.file("locked");
  fs::create_directory(folder);
  fs::path path = folder / "quillhaven.yaml";
  writeFile(path, "source:\n  executable: app.exe\n");
  // Locking the folder stops files from being created or renamed in it, while the file already
  // inside stays writable. That leaves writing in place as the way to save.
  if (!makeUnwritable(folder)) GTEST_SKIP() << "cannot lock a folder here";
  auto result = saveProjectPackerVersionIfMissingToSource({path.string(), std::nullopt}, "3.1.0");
  // Unlocked before any ASSERT can return, so the temporary folder can be removed.
  if (geteuid() == 0) run({"chattr", "-i", folder});
  if (geteuid() != 0) chmod(folder.c_str(), 0755);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(readFile(path), "source:\n  executable: app.exe\npackage:\n  packerVersion: 3.1.0\n");
}

// Fails the first write after half of it; the writes after it succeed.
class DiskFullOnce : public FileOps {
 public:
  // Call 1 writes half, call 2 fails with ENOSPC, and call 3 onwards writes in full. The save
  // therefore breaks with the file half new, but the attempt to put the old bytes back succeeds.
  ssize_t write(int fd, const void* data, size_t size) override {
    if (++calls_ == 2) {
      errno = ENOSPC;
      return -1;
    }
    return FileOps::write(fd, data, calls_ == 1 ? size / 2 : size);
  }

 private:
  int calls_ = 0;
};

TEST(ProjectEditTest, FailedInPlaceWritePutsTheOriginalBackOrSaysWhereItIs) {
  TempDir dir;
  fs::path saved = dir.file("tmp");
  fs::create_directory(saved);
  // Points temporary files at a folder of the test's own, where it can see whether a copy of the
  // original was kept or removed.
  qh::testing::ScopedEnv tmp("TMPDIR", saved.string());
  fs::path folder = dir.file("locked");
  fs::create_directory(folder);
  fs::path path = folder / "quillhaven.yaml";
  const std::string input = readFile(fixture("provider_s3.yaml"));
  writeFile(path, input);
  if (!makeUnwritable(folder)) GTEST_SKIP() << "cannot lock a folder here";

  // The results of both saves are gathered first and checked after the folder is unlocked, as a
  // failed ASSERT in between would leave it locked.
  DiskFullOnce once;
  auto restored = saveProjectAppID({path.string(), std::nullopt}, "app_123", once);
  // Must be read before the second save, which leaves a copy in the same folder.
  const bool copyRemoved = fs::is_empty(saved);
  const std::string afterRestore = readFile(path);
  // With this one the restore fails too. The file starts from its original content again, because
  // the first save put it back.
  FullDisk always;
  auto lost = saveProjectAppID({path.string(), std::nullopt}, "app_123", always);
  if (geteuid() == 0) run({"chattr", "-i", folder});
  if (geteuid() != 0) chmod(folder.c_str(), 0755);

  ASSERT_FALSE(restored.ok());
  // After a successful restore the message gives just the cause. It names no copy, since there is
  // none left to look for.
  EXPECT_EQ(restored.error().message(), "failed to write project config file " + path.string() + ": write " +
                                            path.string() + ": no space left on device");
  EXPECT_EQ(afterRestore, input);
  EXPECT_TRUE(copyRemoved);

  // Neither the new nor the old bytes could be written: the copy is named.
  ASSERT_FALSE(lost.ok());
  const std::string& message = lost.error().message();
  const std::string marker = "the original content is saved in ";
  // Asserted because the path is cut out from behind the marker, and a position of npos would give
  // a meaningless offset.
  ASSERT_NE(message.find(marker), std::string::npos) << message;
  std::string copy = message.substr(message.find(marker) + marker.size());
  EXPECT_EQ(fs::path(copy).parent_path(), saved);
  // The file itself is torn at this point, so this copy is what the user has left and must be
  // complete.
  EXPECT_EQ(readFile(copy), input);
}

// Writes the first half of the first write; then the process is killed.
class KilledHalfWay : public FileOps {
 public:
  ssize_t write(int fd, const void* data, size_t size) override {
    // The bytes are handed to the kernel before the signal, so they stay in the file after the
    // process is gone.
    FileOps::write(fd, data, size / 2);
    ::raise(SIGKILL);
    // Not reached, as SIGKILL cannot be caught. For the same reason no destructor or cleanup runs,
    // which is the state the test needs.
    return -1;
  }
};

TEST(ProjectEditTest, AWriteInPlaceThatAKillStoppedIsFinishedByTheNextRead) {
  TempDir dir;
  fs::path saved = dir.file("tmp");
  fs::create_directory(saved);
  qh::testing::ScopedEnv tmp("TMPDIR", saved.string());
  const std::string input = readFile(fixture("provider_s3.yaml"));
  fs::path open = dir.file("open.yaml");
  writeFile(open, input);
  // The same edit in an ordinary folder gives the bytes that the interrupted write has to end up
  // with.
  ASSERT_TRUE(saveProjectAppID({open.string(), std::nullopt}, "app_123").ok());
  const std::string edited = readFile(open);

  fs::path folder = dir.file("locked");
  fs::create_directory(folder);
  fs::path path = folder / "quillhaven.yaml";
  writeFile(path, input);
  if (!makeUnwritable(folder)) GTEST_SKIP() << "cannot lock a folder here";
  // The save runs in a child process, so that the kill does not take the test program with it.
  pid_t child = fork();
  if (child == 0) {
    KilledHalfWay killed;
    (void)saveProjectAppID({path.string(), std::nullopt}, "app_123", killed);
    // Reached only if the save returns without being killed. _exit keeps the child from running on
    // into the rest of the tests, and the status check below then fails.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Read after waitpid, when the child can no longer write. It serves as the reference for "not
  // touched" in the next step.
  const std::string torn = readFile(path);
  {
    // While another run holds the file, its write is its own to finish.
    UniqueFd writer(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A flock belongs to the open file and not to the process, so a lock taken here also holds off
    // the loader in this same process. It is released when writer closes the descriptor at the end
    // of the scope.
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
    (void)loadProjectConfigFromSource({path.string(), std::nullopt});
    EXPECT_EQ(readFile(path), torn);
    EXPECT_FALSE(fs::is_empty(saved)) << "the copy of a write another run holds stays";
  }
  // With the lock gone, the load itself finishes the write. The folder is still locked, so this
  // too has to happen in place.
  auto loaded = loadProjectConfigFromSource({path.string(), std::nullopt});
  if (geteuid() == 0) run({"chattr", "-i", folder});
  if (geteuid() != 0) chmod(folder.c_str(), 0755);

  // Confirms that the child died from the signal. Had it ended in another way, the checks on the
  // file would prove nothing about an interrupted write.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  // The file must match neither the old nor the new content, or there would have been nothing to
  // finish.
  EXPECT_NE(torn, input);
  EXPECT_NE(torn, edited);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  // The load returns the new ID, so the file is completed before it is parsed.
  EXPECT_EQ(loaded->AppID, "app_123");
  EXPECT_EQ(readFile(path), edited);
  EXPECT_TRUE(fs::is_empty(saved)) << "the copy goes once the write is finished";
}

// A run killed after it kept the new bytes and before the old ones left
// that copy alone; so does one killed while removing the pair.
TEST(ProjectEditTest, ALoneCopyOfANewContentIsRemovedByTheNextReadOrWriteNoOneHolds) {
  // Runs once with a load and once with a save as the call that has to clean up.
  for (bool write : {false, true}) {
    SCOPED_TRACE(write ? "write" : "read");
    TempDir dir;
    fs::path saved = dir.file("tmp");
    fs::create_directory(saved);
    qh::testing::ScopedEnv tmp("TMPDIR", saved.string());
    fs::path path = dir.file("quillhaven.yaml");
    writeFile(path, "source:\n  executable: app.exe\n");
    struct stat info {};
    // Device and inode are part of the copy's name, so they are read once the file exists. The
    // file must not be replaced before the calls below, or the name would no longer belong to it.
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The name is built from the user, the device and the inode, so the copy is tied to the file
    // itself and not to the path used to reach it. It must match the scheme the config code uses,
    // or the copy would go unnoticed.
    fs::path lone = saved / ("quillhaven-in-place-" + std::to_string(geteuid()) + "-" + std::to_string(info.st_dev) +
                             "-" + std::to_string(info.st_ino) + ".new");
    // Placed without a copy of the old bytes beside it, which is the half-made pair that the
    // killed run leaves.
    writeFile(lone, "publish:\n  cloud:\n    appId: app_1\n");
    ::chmod(lone.c_str(), 0600);
    {
      UniqueFd writer(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      // The lock stands for a run that is still writing. Its copy may be half of a pair it has yet
      // to complete, so a load must not take it for a leftover.
      ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
      (void)loadProjectConfigFromSource({path.string(), std::nullopt});
      EXPECT_TRUE(fs::exists(lone)) << "the copy of a write another run holds stays";
    }
    if (write) {
      EXPECT_TRUE(saveProjectAppID({path.string(), std::nullopt}, "app_123").ok());
    } else {
      auto loaded = loadProjectConfigFromSource({path.string(), std::nullopt});
      EXPECT_TRUE(loaded.ok()) << loaded.error().message();
    }
    // The lock ended with the inner scope, so either call may now remove the copy.
    EXPECT_TRUE(fs::is_empty(saved));
  }
}

}  // namespace
}  // namespace qh::config
