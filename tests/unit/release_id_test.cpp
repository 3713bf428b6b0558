// The release id: the record stream written out literally, and which
// changes of the inputs change the id.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "base/digest.h"
#include "packer/release/release_id.h"
#include "support/packer_project.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

using qh::testing::TempDir;
using qh::testing::writeFile;

// Pins the release id down to the bytes that are hashed: the tests write the expected stream of
// name and value lines themselves, hash it and compare. Inputs supplies a small valid release
// whose settings carry blanks, backslashes and mixed case on purpose, and a test alters something
// in it and asks for the id or the error. computeBuildReleaseID is then compared with
// computeReleaseID on the same files, which ties a build's id to the same stream.
struct Inputs {
  TempDir dir;
  ReleaseIDOptions options;
  Inputs() {
    writeFile(dir.file("Launcher.exe"), "launcher");
    writeFile(dir.file("app/App.exe"), "MZ app");
    writeFile(dir.file("app/b.txt"), "");
    options.AppID = " app-1 ";
    options.Version = " 1.2.3 ";
    options.OS = "windows";
    options.Arch = "amd64";
    options.UpdateMode = " Silent ";
    options.Executable = " package\\App.exe ";
    options.Args = {" --a "};
    // Eleven paths, so that the index reaches two digits: sorted as text, preservePath.10 would
    // land right after preservePath.1, but the stream keeps the order given.
    for (int i = 0; i <= 10; ++i) options.PreservePaths.push_back("data\\" + std::to_string(i));
    // A blank path stays in the stream as an empty value, so the paths after it keep their
    // numbers.
    options.PreservePaths[3] = "  ";
    // Listed against the sorted order, and one path has a leading backslash, so both the sorting
    // and the path cleaning have work to do.
    options.Files = {{dir.file("app/b.txt"), "package/b.txt"},
                     {dir.file("app/App.exe"), "\\package\\App.exe"},
                     {dir.file("Launcher.exe"), "Launcher.exe"}};
  }
  // A failure is reported to the running test and gives an empty id. EXPECT does not stop the
  // function, so the result is tested again before it is read.
  std::string id() {
    auto result = computeReleaseID(&options);
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : "";
  }
};

TEST(ComputeReleaseID, MatchesTheRecordStream) {
  Inputs in;
  // A record is a line with its name and a line with its value. App id, version, mode and
  // executable are trimmed, the mode is also lower-cased, and backslashes in paths become slashes.
  // The argument alone keeps its blanks, as " --a " shows. The last digest is that of no bytes,
  // since b.txt is empty.
  std::string stream =
      "schema\nrelease-id-v1\n"
      "appid\napp-1\n"
      "version\n1.2.3\n"
      "os\nwindows\n"
      "arch\namd64\n"
      "updateMode\nsilent\n"
      "executable\npackage/App.exe\n"
      "arg.0\n --a \n"
      "preservePath.0\ndata/0\n"
      "preservePath.1\ndata/1\n"
      "preservePath.2\ndata/2\n"
      "preservePath.3\n\n"
      "preservePath.4\ndata/4\n"
      "preservePath.5\ndata/5\n"
      "preservePath.6\ndata/6\n"
      "preservePath.7\ndata/7\n"
      "preservePath.8\ndata/8\n"
      "preservePath.9\ndata/9\n"
      "preservePath.10\ndata/10\n"
      // Sorted bytewise: upper case before lower case.
      "file.path\nLauncher.exe\n"
      "file.size\n8\n"
      "file.sha256\n" +
      sha256Hex("launcher") +
      "\n"
      "file.path\npackage/App.exe\n"
      "file.size\n6\n"
      "file.sha256\n" +
      sha256Hex("MZ app") +
      "\n"
      "file.path\npackage/b.txt\n"
      "file.size\n0\n"
      "file.sha256\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n";
  EXPECT_EQ(in.id(), "sha256:" + sha256Hex(stream));
}

TEST(ComputeReleaseID, WithoutFilesEndsWithTheLastSetting) {
  ReleaseIDOptions options;
  options.Executable = "package/App.exe";
  // Unset settings still write their name and an empty line, and an unset mode is written as auto.
  // Empty lists write nothing, so there are no arg, preservePath or file records.
  EXPECT_EQ(*computeReleaseID(&options),
            "sha256:" + sha256Hex("schema\nrelease-id-v1\nappid\n\nversion\n\nos\n\narch\n\nupdateMode\nauto\n"
                                  "executable\npackage/App.exe\n"));
}

TEST(ComputeReleaseID, EveryInputThatMattersChangesTheId) {
  Inputs base;
  const std::string reference = base.id();
  // "MZ apq" is as long as "MZ app", so the first change leaves file.size alone and must be caught
  // by the digest of the contents.
  const std::vector<std::pair<const char*, std::function<void(Inputs&)>>> changes = {
      {"one byte", [](Inputs& in) { writeFile(in.dir.file("app/App.exe"), "MZ apq"); }},
      {"a path", [](Inputs& in) { in.options.Files[0].RelPath = "package/c.txt"; }},
      {"the version", [](Inputs& in) { in.options.Version = "1.2.4"; }},
      {"the mode", [](Inputs& in) { in.options.UpdateMode = "manual"; }},
      {"the executable", [](Inputs& in) { in.options.Executable = "package/b.txt"; }},
      {"a preserved path", [](Inputs& in) { in.options.PreservePaths[10] = "data/x"; }},
      {"the app id", [](Inputs& in) { in.options.AppID = "app-2"; }},
      {"a file more",
       [](Inputs& in) {
         in.options.Files.push_back({in.dir.file("app/b.txt"), "extra.txt"});
       }},
  };
  for (const auto& [label, change] : changes) {
    // Fresh inputs for each change, so that the changes do not add up and a difference belongs to
    // its label.
    Inputs in;
    change(in);
    EXPECT_NE(in.id(), reference) << label;
  }
  Inputs reordered;
  std::reverse(reordered.options.Files.begin(), reordered.options.Files.end());
  // The two Inputs live in different temporary folders, so equal ids show that neither the order
  // of the list nor the place on disk enters the stream.
  EXPECT_EQ(reordered.id(), reference);
}

// Files are read in runs of one folder, opened from that folder: every file
// of a folder larger than a run, files of nested folders and what a file or
// folder link leads to are each taken with their own bytes.
TEST(ComputeReleaseID, TakesEveryFileOfAFolderAndWhatLinksLeadTo) {
  TempDir dir;
  // The map sorts its keys bytewise, the order the file records need, so the expected stream can
  // be written by walking it.
  std::map<std::string, std::string> bytesByPath;
  ReleaseIDOptions options;
  auto add = [&](const std::string& onDisk, const std::string& inRelease, const std::string& bytes) {
    options.Files.push_back({dir.file(onDisk), inRelease});
    bytesByPath[inRelease] = bytes;
  };
  for (int i = 0; i < 70; ++i) {
    // Counting from 100 keeps the names at three digits; f105.txt holds "file 5".
    const std::string name = "app/many/f" + std::to_string(100 + i) + ".txt";
    writeFile(dir.file(name), "file " + std::to_string(i));
    // substr(4) drops "app/", so app/many/f100.txt becomes package/many/f100.txt.
    add(name, "package/" + name.substr(4), "file " + std::to_string(i));
  }
  writeFile(dir.file("app/sub/deep/x.txt"), "deep");
  add("app/sub/deep/x.txt", "package/sub/deep/x.txt", "deep");
  // A relative link starts from the folder it lies in, so this leads to app/many/f105.txt, and the
  // record must carry that file's bytes under the link's own name.
  ASSERT_EQ(::symlink("many/f105.txt", dir.file("app/link.txt").c_str()), 0);
  add("app/link.txt", "package/link.txt", "file 5");
  // Here the link is a folder in the middle of the path. The same file then has two records, one
  // below sub and one below alias.
  ASSERT_EQ(::symlink("sub", dir.file("app/alias").c_str()), 0);
  add("app/alias/deep/x.txt", "package/alias/deep/x.txt", "deep");
  writeFile(dir.file("Launcher.exe"), "launcher");
  add("Launcher.exe", "Launcher.exe", "launcher");
  // Reversed, so the files do not arrive in the order the stream needs.
  std::reverse(options.Files.begin(), options.Files.end());

  // No executable is set, so its value is an empty line, directly followed by the first file
  // record.
  std::string stream = "schema\nrelease-id-v1\nappid\n\nversion\n\nos\n\narch\n\nupdateMode\nauto\nexecutable\n\n";
  for (const auto& [inRelease, bytes] : bytesByPath) {
    stream += "file.path\n" + inRelease + "\nfile.size\n" + std::to_string(bytes.size()) + "\nfile.sha256\n" +
              sha256Hex(bytes) + "\n";
  }
  auto id = computeReleaseID(&options);
  ASSERT_TRUE(id.ok()) << id.error().message();
  EXPECT_EQ(*id, "sha256:" + sha256Hex(stream));
}

TEST(ComputeReleaseID, RefusesBadFileInputs) {
  Inputs in;
  // Differs from package/b.txt in Inputs by letter case alone. Paths are compared without case,
  // but the message repeats the one given.
  in.options.Files.push_back({in.dir.file("app/b.txt"), "PACKAGE/B.TXT"});
  EXPECT_EQ(computeReleaseID(&in.options).error().message(), "duplicate release id file path: PACKAGE/B.TXT");
  Inputs uncleaned;
  uncleaned.options.Files.push_back({uncleaned.dir.file("app/b.txt"), "package//./b.txt"});
  // The duplicate is found after cleaning, and the message shows the cleaned path.
  EXPECT_EQ(computeReleaseID(&uncleaned.options).error().message(), "duplicate release id file path: package/b.txt");
  // Refused are a blank source, a path with nothing left after cleaning, such as "./", and one
  // that leads out of the release: package/../../x climbs one level too far. A double leading
  // slash is refused too, while the single leading backslash in Inputs is dropped.
  for (ReleaseFileInput bad :
       {ReleaseFileInput{"x", "/"}, ReleaseFileInput{" ", "a"}, ReleaseFileInput{"x", " "}, ReleaseFileInput{"x", "./"},
        ReleaseFileInput{"x", "../x"}, ReleaseFileInput{"x", "package/../../x"}, ReleaseFileInput{"x", "//x"}}) {
    Inputs again;
    again.options.Files.push_back(bad);
    // The source x does not exist, yet no stat failure is told: the inputs are checked before the
    // disk is touched.
    EXPECT_EQ(computeReleaseID(&again.options).error().message(), "release id file input is invalid");
  }
  Inputs missing;
  missing.options.Files.push_back({missing.dir.file("gone"), "gone"});
  // The message names the file twice, first by its path in the release and then by its path on
  // disk.
  EXPECT_EQ(computeReleaseID(&missing.options).error().message(),
            "stat release id file gone: stat " + missing.dir.file("gone") + ": no such file or directory");
  // A socket is there to stat but cannot be opened: the open's failure is told.
  Inputs socketFile;
  const std::string socketPath = socketFile.dir.file("app/s.sock");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy() adds no terminator. The address starts out zeroed and the last byte is left free, so
  // the path still ends in a null.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  // Binding is what creates the socket file at that path.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << socketPath;
  socketFile.options.Files.push_back({socketPath, "s.sock"});
  EXPECT_EQ(computeReleaseID(&socketFile.options).error().message(),
            "hash release id file s.sock: open " + socketPath + ": no such device or address");
  ::close(sock);
  EXPECT_EQ(computeReleaseID(nullptr).error().message(), "release id options are nil");
}

// The inputs are checked in the order given: the first invalid or
// duplicate one is told, whichever comes first.
TEST(ComputeReleaseID, TellsTheFirstBadInputInTheGivenOrder) {
  const ReleaseFileInput invalid{"x", "/"};
  const ReleaseFileInput sameAsB{"x", "PACKAGE/B.TXT"};
  const ReleaseFileInput sameAsApp{"x", "Package/App.exe"};
  // The last two rows hold the same two duplicates in opposite order and expect different
  // messages. A check made after sorting would give one answer for both.
  const std::vector<std::pair<std::vector<ReleaseFileInput>, std::string>> cases = {
      {{invalid, sameAsB}, "release id file input is invalid"},
      {{sameAsB, invalid}, "duplicate release id file path: PACKAGE/B.TXT"},
      {{sameAsApp, sameAsB}, "duplicate release id file path: Package/App.exe"},
      {{sameAsB, sameAsApp}, "duplicate release id file path: PACKAGE/B.TXT"},
  };
  for (const auto& [added, message] : cases) {
    Inputs in;
    // Added behind the three valid files of Inputs, whose paths the duplicates collide with.
    in.options.Files.insert(in.options.Files.end(), added.begin(), added.end());
    auto id = computeReleaseID(&in.options);
    ASSERT_FALSE(id.ok()) << message;
    EXPECT_EQ(id.error().message(), message);
  }
}

// A collected file is named by its path inside the application folder; a
// failure names it by its whole path, and a name that is not clean is
// taken as its clean form.
TEST(ComputeBuildReleaseID, TakesCollectedFilesBelowTheFolderAndTellsAFailureByTheWholePath) {
  testing::SampleProject project;
  const std::string target = project.dir.file("app");
  // Names are relative to target, and the expected messages show them with package/ in front.
  const std::vector<std::string> clean = {"App.exe", "data/readme.txt"};
  auto reference = computeBuildReleaseID(Context::background(), project.build, target, clean, {}, "package/App.exe");
  ASSERT_TRUE(reference.ok()) << reference.error().message();
  const std::vector<std::string> unclean = {"./App.exe", "data//readme.txt"};
  EXPECT_EQ(*computeBuildReleaseID(Context::background(), project.build, target, unclean, {}, "package/App.exe"),
            *reference);

  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (target + "/data/s.sock").copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A missing folder, as in none/gone.txt, is told just like a missing file, by the whole path.
  // The last name collides with App.exe through letter case alone.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"gone.txt", "stat release id file package/gone.txt: stat " + target + "/gone.txt: no such file or directory"},
      {"data/gone.txt",
       "stat release id file package/data/gone.txt: stat " + target + "/data/gone.txt: no such file or directory"},
      {"none/gone.txt",
       "stat release id file package/none/gone.txt: stat " + target + "/none/gone.txt: no such file or directory"},
      {"data/s.sock",
       "hash release id file package/data/s.sock: open " + target + "/data/s.sock: no such device or address"},
      {"app.exe", "duplicate release id file path: package/app.exe"},
  };
  for (const auto& [name, message] : failures) {
    // The bad name goes behind the valid ones, so the failure has to be picked out from among
    // files that are fine.
    std::vector<std::string> files = clean;
    files.push_back(name);
    auto id = computeBuildReleaseID(Context::background(), project.build, target, files, {}, "package/App.exe");
    ASSERT_FALSE(id.ok()) << name;
    EXPECT_EQ(id.error().message(), message);
  }
  ::close(sock);
}

TEST(ComputeBuildReleaseID, OmittedGivenOrComputed) {
  testing::SampleProject project;
  project.resolved.Package.PreservePaths = {"data"};
  std::string target = project.dir.file("app");
  std::vector<std::string> files = {"App.exe", "data/readme.txt"};
  // An extra file brings its own name in the release and gets no package/ in front. This one has
  // the bytes of App.exe under a second name.
  std::vector<ExtraFile> extras = {{project.dir.file("app/App.exe"), "Launcher.exe"}};

  auto computed = computeBuildReleaseID(Context::background(), project.build, target, files, extras, "package/App.exe");
  ASSERT_TRUE(computed.ok()) << computed.error().message();
  // The same release described by hand, with the files in another order. The extra file is simply
  // one more entry in the list.
  ReleaseIDOptions same;
  same.Version = "1.2.3";
  same.OS = "windows";
  same.Arch = "amd64";
  same.UpdateMode = "auto";
  same.Executable = "package/App.exe";
  same.PreservePaths = {"data"};
  same.Files = {{target + "/data/readme.txt", "package/data/readme.txt"},
                {target + "/App.exe", "package/App.exe"},
                {target + "/App.exe", "Launcher.exe"}};
  EXPECT_EQ(*computed, *computeReleaseID(&same));

  // A given id is trimmed and used instead of a computed one.
  project.build.ReleaseID = " rel-7 ";
  EXPECT_EQ(*computeBuildReleaseID(Context::background(), project.build, target, files, extras, "package/App.exe"),
            "rel-7");
  // ReleaseID is still set here, so the empty result shows that omitting wins over a given id.
  project.build.OmitReleaseID = true;
  EXPECT_EQ(*computeBuildReleaseID(Context::background(), project.build, target, files, extras, "package/App.exe"), "");
}

}  // namespace
}  // namespace qh::packer
