// The zip packer and its writer, checked with real readers: unzip -t and
// unzip's extraction, and Python's zipfile for order, methods, modes, link
// entries and UTF-8 names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <zlib.h>

#include "base/context.h"
#include "base/digest.h"
#include "base/error.h"
#include "base/unique_fd.h"
#include "packer/packers/dir/packer.h"
#include "packer/packers/zip/directory_spool.h"
#include "packer/packers/zip/file_deflater.h"
#include "packer/packers/zip/folder_archive.h"
#include "packer/packers/zip/folder_walk.h"
#include "packer/packers/zip/layout_entries.h"
#include "packer/packers/zip/packer.h"
#include "packer/packers/zip/zip_writer.h"
#include "support/child.h"
#include "support/page_cache.h"
#include "support/sample_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace qh::packer::zip {
namespace {

namespace fs = std::filesystem;
using qh::testing::cachedPages;
using qh::testing::ChildResult;
using qh::testing::randomBytes;
using qh::testing::readFile;
using qh::testing::run;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using qh::testing::wordBytes;
using qh::testing::writeFile;
using qh::testing::writesPastTheCache;

// One line per entry: name, method, octal mode, UTF-8 flag, and the target
// of a link.
const char* kListEntries = R"(
import sys, zipfile, stat
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        mode = i.external_attr >> 16
        line = "%s %d %o %d" % (i.filename, i.compress_type, mode, (i.flag_bits >> 11) & 1)
        if stat.S_ISLNK(mode):
            line += " -> " + z.read(i).decode()
        print(line)
)";

// Compares two trees: the same names, kinds, link targets, contents and
// permission bits.
const char* kCompareTrees = R"(
import os, sys, stat
def scan(root):
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for name in dirs + files:
            p = os.path.join(dirpath, name)
            st = os.lstat(p)
            rel = os.path.relpath(p, root)
            if stat.S_ISLNK(st.st_mode):
                out[rel] = ("link", os.readlink(p))
            elif stat.S_ISDIR(st.st_mode):
                out[rel] = ("dir", stat.S_IMODE(st.st_mode))
            else:
                out[rel] = ("file", stat.S_IMODE(st.st_mode), open(p, "rb").read())
    return out
a, b = scan(sys.argv[1]), scan(sys.argv[2])
for k in sorted(set(a) | set(b)):
    if a.get(k) != b.get(k):
        print("differs:", k, str(a.get(k))[:80], str(b.get(k))[:80])
        sys.exit(1)
print("same", len(a))
)";

// A small piece size so that the larger files are cut into several pieces
// and written with data descriptors.
DeflateTuning tuning(int workers) {
  DeflateTuning t;
  t.workers = workers;
  // At 65,536 bytes a piece, the 300,000-byte file of AppTree makes five pieces, while its small
  // files fit in one.
  t.pieceSize = 64 << 10;
  return t;
}

// A source folder with pack options that fit it. Each test builds its own, so it can add files or
// change options without touching another test.
struct AppTree {
  TempDir dir;
  PackOptions options;
  NopLogger logger;

  // The umask is fixed because the tests compare exact modes: new files come out as 0644 and
  // folders as 0755. It belongs to the whole process and stays set afterwards.
  AppTree() {
    ::umask(022);
    writeFile(dir.file("app/App.exe"), "MZ" + wordBytes(1000, 1));
    writeFile(dir.file("app/data/nested/deep.txt"), wordBytes(300000, 2));
    writeFile(dir.file("app/ro.txt"), "read only");
    ::chmod(dir.file("app/ro.txt").c_str(), 0444);
    // Names outside ASCII make the writer set the UTF-8 flag, which the plain names in the same
    // archive do not carry.
    writeFile(dir.file("app/ünï/日本.txt"), "utf-8 names");
    ::symlink("data/nested/deep.txt", dir.file("app/link").c_str());
    writeFile(dir.file("extra/app.dat"), "{\"id\":1}");
    options.TargetDir = dir.file("app");
    // Paths here are relative to TargetDir and end up under package/. The link comes last on
    // purpose of order: in the archive it precedes ro.txt, so the listing cannot merely echo this
    // list.
    options.Files = {"App.exe", "data/nested/deep.txt", "ro.txt", "ünï/日本.txt", "link"};
    // An extra file pairs a source path with its place in the layout, here beside package/ and not
    // inside it.
    options.ExtraFiles = {{dir.file("extra/app.dat"), "app.dat"}};
    options.OutputDir = dir.file("out");
    options.AppName = "MyApp";
    options.AppVersion = "1.2.3";
  }
  std::string archive() const { return dir.file("out/MyApp-Setup-1.2.3.zip"); }
};

TEST(ZipPacker, ArchivesTheLayoutForRealReaders) {
  AppTree tree;
  // Temporary folders go inside the test's own folder, where the loop below can find one that was
  // left behind.
  ScopedEnv tmp("TMPDIR", tree.dir.path());
  tree.options.SHA512 = true;
  Result<PackageResult> got = ZipPacker(tree.logger, tuning(3)).pack(Context::background(), tree.options);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->Path, tree.archive());
  EXPECT_EQ(got->PackageType, "full");
  EXPECT_EQ(got->Size, static_cast<int64_t>(fs::file_size(tree.archive())));
  // Both digests are worked out again from the finished file on disk, so a digest taken over other
  // bytes than those written would show up here. SHA512 is compared in base64 and had to be
  // requested in the options.
  EXPECT_EQ(got->MD5, *util::calculateMD5(tree.archive()));
  EXPECT_EQ(got->SHA512, base64Encode(*digestFile(tree.archive(), Digest::Kind::SHA512)));
  for (const auto& entry : fs::directory_iterator(tree.dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("_zip_stage_"), std::string::npos) << "staging folder left";
  }

  ChildResult test = run({"unzip", "-t", tree.archive()});
  EXPECT_EQ(test.status, 0) << test.output;

  ChildResult listing = run({"python3", "-c", kListEntries, tree.archive()});
  ASSERT_EQ(listing.status, 0) << listing.output;
  // Method 0 is stored and 8 is deflated; the octal mode includes the file type, 40 for a folder,
  // 100 for a file, 120 for a link. Names in a folder are ordered by byte, so App.exe precedes
  // data, and ünï, whose first byte is 0xC3, follows ro.txt.
  EXPECT_EQ(listing.output,
            "MyApp-v1.2.3/ 0 40755 0\n"
            "MyApp-v1.2.3/app.dat 8 100644 0\n"
            "MyApp-v1.2.3/package/ 0 40755 0\n"
            "MyApp-v1.2.3/package/App.exe 8 100644 0\n"
            "MyApp-v1.2.3/package/data/ 0 40755 0\n"
            "MyApp-v1.2.3/package/data/nested/ 0 40755 0\n"
            "MyApp-v1.2.3/package/data/nested/deep.txt 8 100644 0\n"
            "MyApp-v1.2.3/package/link 0 120777 0 -> data/nested/deep.txt\n"
            "MyApp-v1.2.3/package/ro.txt 8 100444 0\n"
            "MyApp-v1.2.3/package/ünï/ 0 40755 1\n"
            "MyApp-v1.2.3/package/ünï/日本.txt 8 100644 1\n");

  // The extracted archive, the directory packer's layout of the same
  // options, and the tree staged by hand all agree.
  PackOptions asDir = tree.options;
  // The directory packer gets an output folder of its own, so its result does not mix with the
  // archive.
  asDir.OutputDir = tree.dir.file("dir-out");
  ASSERT_TRUE(dir::DirPacker(tree.logger).pack(Context::background(), asDir).ok());
  const std::string expected = tree.dir.file("expected/MyApp-v1.2.3");
  fs::create_directories(expected);
  // Without copy_symlinks the copy would hold the contents of the link's target, and the
  // comparison would see a file where the archive has a link.
  fs::copy(tree.dir.file("app"), expected + "/package", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy_file(tree.dir.file("extra/app.dat"), expected + "/app.dat");
  ASSERT_EQ(run({"unzip", "-q", tree.archive(), "-d", tree.dir.file("extracted")}).status, 0);
  // The comparison works in both directions, over the union of the names, so an entry that is
  // extra in the extracted tree fails just as a lost one does.
  ChildResult extracted = run({"python3", "-c", kCompareTrees, expected, tree.dir.file("extracted/MyApp-v1.2.3")});
  EXPECT_EQ(extracted.status, 0) << extracted.output;
  ChildResult layout = run({"python3", "-c", kCompareTrees, expected, tree.dir.file("dir-out/MyApp-v1.2.3")});
  EXPECT_EQ(layout.status, 0) << layout.output;
}

// A later source of a name takes its place, whatever the order the names
// come in; a file whose name is also a folder of the layout fails.
TEST(ZipPacker, ListsTheLayoutInWalkOrderWithTheLastSourceOfEachName) {
  AppTree tree;
  writeFile(tree.dir.file("extra/ro.txt"), "the extra one");
  // The nested deep.txt now appears twice in Files and must still be listed once. data.txt tests
  // the order: as a plain path it sorts before data/ because '.' is below '/', but a walk finishes
  // the folder data first.
  tree.options.Files.insert(tree.options.Files.begin(), {"data/nested/deep.txt", "data.txt"});
  // Files already supplies package/ro.txt from the app folder; the extra file names the same place
  // and has to win.
  tree.options.ExtraFiles.push_back({tree.dir.file("extra/ro.txt"), "package/ro.txt"});
  // One source may serve two names: app.dat is already placed at the top of the layout.
  tree.options.ExtraFiles.push_back({tree.dir.file("extra/app.dat"), "package/data/a.dat"});
  writeFile(tree.dir.file("app/data.txt"), "beside the folder data");
  Result<EntryList> entries = listLayout(Context::background(), tree.options, 7);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  std::string listed;
  for (size_t i = 0; i < entries->size(); ++i) {
    std::string name = entries->archiveName(i);
    // Archive names of folders end in a slash, which is dropped so that folders and files are
    // listed alike.
    if (name.ends_with('/')) name.pop_back();
    // A folder has no source path to show, so its line ends right after the space.
    listed += name + " " + (S_ISDIR((*entries)[i].mode) ? "" : entries->path(i)) + "\n";
  }
  const std::string app = tree.dir.file("app/"), extra = tree.dir.file("extra/");
  // Two things to look for: data.txt stands after everything in data, and ro.txt shows the extra
  // folder as its source.
  EXPECT_EQ(listed,
            "MyApp-v1.2.3 \n"
            "MyApp-v1.2.3/app.dat " +
                extra +
                "app.dat\n"
                "MyApp-v1.2.3/package \n"
                "MyApp-v1.2.3/package/App.exe " +
                app +
                "App.exe\n"
                "MyApp-v1.2.3/package/data \n"
                "MyApp-v1.2.3/package/data/a.dat " +
                extra +
                "app.dat\n"
                "MyApp-v1.2.3/package/data/nested \n"
                "MyApp-v1.2.3/package/data/nested/deep.txt " +
                app +
                "data/nested/deep.txt\n"
                "MyApp-v1.2.3/package/data.txt " +
                app +
                "data.txt\n"
                "MyApp-v1.2.3/package/link " +
                app +
                "link\n"
                "MyApp-v1.2.3/package/ro.txt " +
                extra +
                "ro.txt\n"
                "MyApp-v1.2.3/package/ünï \n"
                "MyApp-v1.2.3/package/ünï/日本.txt " +
                app + "ünï/日本.txt\n");

  // This needs App.exe as a folder while Files brings it as a file. The layout cannot hold both,
  // and the error names the file that lost its place.
  tree.options.ExtraFiles.push_back({tree.dir.file("extra/app.dat"), "package/App.exe/inside.dat"});
  Result<EntryList> clash = listLayout(Context::background(), tree.options, 7);
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message(), "failed to copy file App.exe: package/App.exe is a folder of the layout");
}

TEST(ZipPacker, ReplacesWhatIsInTheWayAndFailsWithoutAnArchive) {
  AppTree tree;
  // The archive's own path becomes a folder with a file in it, so packing has to clear away a
  // folder that is not empty.
  writeFile(tree.archive() + "/inside.txt", "a folder where the archive goes");
  ASSERT_TRUE(ZipPacker(tree.logger).pack(Context::background(), tree.options).ok());
  EXPECT_TRUE(fs::is_regular_file(tree.archive()));

  AppTree failing;
  // The path climbs out of TargetDir. The call must be refused, and the check after it shows that
  // no archive appears.
  failing.options.Files.push_back("../escape.txt");
  Result<PackageResult> got = ZipPacker(failing.logger).pack(Context::background(), failing.options);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "invalid target file path \"../escape.txt\": path escapes output directory");
  EXPECT_FALSE(fs::exists(failing.archive()));

  // The escaping path is still in Files, so this message also shows that the name is checked
  // before the files are.
  failing.options.AppName = "";
  EXPECT_EQ(ZipPacker(failing.logger).pack(Context::background(), failing.options).error().message(),
            "app name must not be empty");
}

TEST(ZipPacker, FilesKeepTheTimesOfTheirSources) {
  AppTree tree;
  // The first element is the access time and the second the modification time; the archive is
  // checked for the second.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.dir.file("app/App.exe").c_str(), times, 0), 0);
  ASSERT_TRUE(ZipPacker(tree.logger, tuning(2)).pack(Context::background(), tree.options).ok());
  ASSERT_EQ(run({"unzip", "-q", tree.archive(), "-d", tree.dir.file("x")}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(tree.dir.file("x/MyApp-v1.2.3/package/App.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
}

// Enough small files for several batches of the deflate pool, with names
// whose order differs between a path and a walk ("d/..." before "d.txt").
TEST(ZipPacker, ManySmallFilesInWalkOrderAndTheSameBytesForAnyWorkerCount) {
  AppTree tree;
  for (int i = 0; i < 700; ++i) {
    // The 700 files are spread over seven folders and have sizes from 900 to 1,599 bytes, each
    // below the piece size, so every one is a single piece.
    const std::string name = "many/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt";
    writeFile(tree.dir.file("app/" + name), wordBytes(900 + i, static_cast<uint64_t>(i)));
    tree.options.Files.push_back(name);
  }
  // The path many/d1.txt sorts before many/d1/ by bytes, but a walk visits it after the contents
  // of d1.
  writeFile(tree.dir.file("app/many/d1.txt"), "beside the folder d1");
  tree.options.Files.push_back("many/d1.txt");
  // Every entry but the folders' times (those of the run, which may move on
  // by a second between two runs).
  const char* entries =
      "import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(i.filename, i.CRC, i.compress_size, i.external_attr, '' if i.is_dir() else i.date_time)";
  std::vector<std::string> listings;
  for (int workers : {1, 8}) {
    PackOptions options = tree.options;
    // The archive's name depends on the app name and version alone, so each run needs its own
    // output folder to keep both files.
    options.OutputDir = tree.dir.file("out" + std::to_string(workers));
    Result<PackageResult> got = ZipPacker(tree.logger, tuning(workers)).pack(Context::background(), options);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(run({"unzip", "-tqq", got->Path}).status, 0);
    listings.push_back(run({"python3", "-c", entries, got->Path}).output);
  }
  // With one worker the pieces finish in order; with eight they may not. Equal listings show that
  // order, checksums and compressed sizes do not depend on that.
  EXPECT_EQ(listings[0], listings[1]);

  // The same names in the same order as the archive of the staged layout.
  PackOptions asDir = tree.options;
  asDir.OutputDir = tree.dir.file("dir-out");
  ASSERT_TRUE(dir::DirPacker(tree.logger).pack(Context::background(), asDir).ok());
  // This goes the longer way round: the directory packer lays the files out and a folder walk
  // archives them. Its names are the reference for the archive made directly from the options.
  ASSERT_TRUE(writeFolderArchive(Context::background(), tree.dir.file("dir-out/MyApp-v1.2.3"),
                                 tree.dir.file("staged.zip"), tuning(3))
                  .ok());
  const char* names = "import sys, zipfile\nprint('\\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))";
  ChildResult staged = run({"python3", "-c", names, tree.dir.file("staged.zip")});
  ChildResult direct = run({"python3", "-c", names, tree.dir.file("out1/MyApp-Setup-1.2.3.zip")});
  ASSERT_EQ(staged.status, 0) << staged.output;
  EXPECT_EQ(direct.output, staged.output);
  // 99 is 14 times 7 plus 1, so f99.txt lies in d1, and compared as text it is the last name
  // there. The next entry must then be the file beside the folder.
  EXPECT_NE(direct.output.find("many/d1/f99.txt\nMyApp-v1.2.3/package/many/d1.txt"), std::string::npos)
      << direct.output;
}

// A tree with an empty folder, a link, a read-only file and files cut into
// many pieces (incompressible ones too).
struct StagedTree {
  // Members are initialised in the order they are declared, and root is built from dir, so dir has
  // to stay first.
  TempDir dir;
  // The last part of this path becomes the top folder of every name in the archive.
  std::string root = dir.file("Stage-v1");

  StagedTree() {
    ::umask(022);
    // 700,000 bytes make eleven pieces of 64 KiB, the last of them short.
    writeFile(root + "/a/b/c/text.txt", wordBytes(700000, 3));
    writeFile(root + "/a/noise.bin", randomBytes(200000, 4));
    // Exactly one piece size, the boundary at which an off-by-one would add an empty second piece.
    writeFile(root + "/a/piece.bin", wordBytes(64 << 10, 5));
    writeFile(root + "/empty.txt", "");
    fs::create_directories(root + "/empty-folder");
    writeFile(root + "/locked.txt", "locked");
    ::chmod((root + "/locked.txt").c_str(), 0400);
    ::symlink("a/b", (root + "/link").c_str());
  }
};

TEST(ZipArchive, SameBytesForAnyWorkerCount) {
  StagedTree tree;
  Result<WrittenArchive> one =
      writeFolderArchive(Context::background(), tree.root, tree.dir.file("one.zip"), tuning(1));
  ASSERT_TRUE(one.ok()) << one.error().message();
  Result<WrittenArchive> eight =
      writeFolderArchive(Context::background(), tree.root, tree.dir.file("eight.zip"), tuning(8));
  ASSERT_TRUE(eight.ok()) << eight.error().message();
  // Equal digests alone could both be wrong in the same way, so the files are also compared byte
  // by byte and the digest is checked against the file on disk.
  EXPECT_EQ(one->md5, eight->md5);
  EXPECT_EQ(readFile(tree.dir.file("one.zip")), readFile(tree.dir.file("eight.zip")));
  EXPECT_EQ(one->md5, *util::calculateMD5(tree.dir.file("one.zip")));
  EXPECT_EQ(one->size, static_cast<int64_t>(fs::file_size(tree.dir.file("one.zip"))));

  ChildResult test = run({"unzip", "-t", tree.dir.file("eight.zip")});
  EXPECT_EQ(test.status, 0) << test.output;
  ChildResult listing = run({"python3", "-c", kListEntries, tree.dir.file("eight.zip")});
  // The empty file still has method 8, and the empty folder has an entry of its own, without which
  // extraction would lose it.
  EXPECT_EQ(listing.output,
            "Stage-v1/ 0 40755 0\n"
            "Stage-v1/a/ 0 40755 0\n"
            "Stage-v1/a/b/ 0 40755 0\n"
            "Stage-v1/a/b/c/ 0 40755 0\n"
            "Stage-v1/a/b/c/text.txt 8 100644 0\n"
            "Stage-v1/a/noise.bin 8 100644 0\n"
            "Stage-v1/a/piece.bin 8 100644 0\n"
            "Stage-v1/empty-folder/ 0 40755 0\n"
            "Stage-v1/empty.txt 8 100644 0\n"
            "Stage-v1/link 0 120777 0 -> a/b\n"
            "Stage-v1/locked.txt 8 100400 0\n");
  ASSERT_EQ(run({"unzip", "-q", tree.dir.file("eight.zip"), "-d", tree.dir.file("x")}).status, 0);
  ChildResult same = run({"python3", "-c", kCompareTrees, tree.root, tree.dir.file("x/Stage-v1")});
  EXPECT_EQ(same.status, 0) << same.output;
}

// 200,000 random bytes in pieces of 64 KiB: seven stored blocks of at most
// 65,535 bytes, each with a header of five bytes.
TEST(ZipArchive, PiecesThatDeflatingWouldNotShrinkAreStored) {
  StagedTree tree;
  const std::string archive = tree.dir.file("t.zip");
  ASSERT_TRUE(writeFolderArchive(Context::background(), tree.root, archive, tuning(2)).ok());
  ChildResult got = run({"python3", "-c",
                         "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); i=z.getinfo('Stage-v1/a/noise.bin'); "
                         "print(i.compress_size - i.file_size, z.read(i) == open(sys.argv[2], 'rb').read())",
                         archive, tree.root + "/a/noise.bin"});
  // Three full pieces of 65,536 bytes need two blocks each, as one block is a byte too small, and
  // the last 3,392 bytes need one. Seven blocks with five bytes of header each give 35.
  EXPECT_EQ(got.output, "35 True\n");
}

TEST(ZipArchive, KeepsModificationTimes) {
  StagedTree tree;
  const std::string file = tree.root + "/a/b/c/text.txt";
  // A fixed time in the past, so that a file stamped with the time of the run or of the extraction
  // cannot pass.
  struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_TRUE(writeFolderArchive(Context::background(), tree.root, tree.dir.file("t.zip"), tuning(2)).ok());
  ASSERT_EQ(run({"unzip", "-q", tree.dir.file("t.zip"), "-d", tree.dir.file("x")}).status, 0);
  struct stat st {};
  ASSERT_EQ(::stat(tree.dir.file("x/Stage-v1/a/b/c/text.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);  // from the extended timestamp, exact to the second
  // The DOS field holds local time without a zone, so mktime turns it back, with -1 leaving
  // daylight saving to the library. It counts in steps of two seconds; 1700000000 is even and
  // loses nothing.
  ChildResult dosTime = run({"python3", "-c",
                             "import zipfile,time,sys; z=zipfile.ZipFile(sys.argv[1]); "
                             "i=z.getinfo('Stage-v1/a/b/c/text.txt'); print(time.mktime(i.date_time+(0,0,-1)))",
                             tree.dir.file("t.zip")});
  EXPECT_EQ(dosTime.output, "1700000000.0\n");
}

TEST(ZipArchive, CancelledOrFailedRunsLeaveNoArchive) {
  StagedTree tree;
  // The archives get a folder apart from the tree, so that an empty folder proves no partial file
  // is left, whatever its name.
  fs::create_directories(tree.dir.file("out"));
  auto [ctx, cancel] = withCancel(Context::background());
  // The context is cancelled before the call, so the run must notice it without any piece having
  // failed.
  cancel();
  Result<WrittenArchive> got = writeFolderArchive(ctx, tree.root, tree.dir.file("out/c.zip"), tuning(4));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "failed to write zip archive: context canceled");
  // The prefix in the message must not hide the cause: callers can still recognise a cancel from
  // the wrapped error.
  EXPECT_TRUE(is(got.error(), ErrCanceled));
  EXPECT_TRUE(fs::is_empty(tree.dir.file("out")));

  ::chmod((tree.root + "/locked.txt").c_str(), 0);
  if (::access((tree.root + "/locked.txt").c_str(), R_OK) != 0) {  // not when running as root
    got = writeFolderArchive(Context::background(), tree.root, tree.dir.file("out/d.zip"), tuning(4));
    ASSERT_FALSE(got.ok());
    // Searching backwards from position 0 can match at the start alone, which makes this a test
    // for a prefix.
    EXPECT_EQ(got.error().message().rfind("failed to write zip archive: open ", 0), 0u) << got.error().message();
    EXPECT_TRUE(fs::is_empty(tree.dir.file("out")));
  }

  // The output folder does not exist, so creating the archive fails, and the message differs from
  // that of a failure while writing.
  got = writeFolderArchive(Context::background(), tree.root, tree.dir.file("missing/e.zip"), tuning(4));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("failed to create zip file: open ", 0), 0u) << got.error().message();
}

// Records the size of every write and calls onWrite before it; from the
// write numbered failFrom on, the disk is full.
struct RecordingOps : FileOps {
  std::vector<size_t> sizes;
  // The default is never reached, so nothing fails unless a test sets it. Writes are numbered from
  // zero: with 1, the first goes through and the second fails.
  size_t failFrom = SIZE_MAX;
  std::function<void()> onWrite = [] {};
  ssize_t write(int fd, const void* data, size_t size) override {
    // The size is recorded before the outcome is decided, so a failing write is counted too.
    sizes.push_back(size);
    onWrite();
    if (sizes.size() > failFrom) {
      // A real write reports its reason through errno, and the archive's error text is built from
      // it.
      errno = ENOSPC;
      return -1;
    }
    return FileOps::write(fd, data, size);
  }
};

TEST(ZipArchive, WritesInFewLargeWritesAndAFailedWriteOrACancelLeavesNoArchive) {
  TempDir dir;
  // More than the buffers and the deflate workers hold between them, so
  // that a cancel at the first write finds pieces still to deflate.
  writeFile(dir.file("Noise-v1/noise.bin"), randomBytes(32 << 20, 6));
  // The entries are listed once and used for all three runs, so the runs differ in their writes
  // and context alone.
  Result<EntryList> entries = walkFolder(Context::background(), dir.file("Noise-v1"));
  ASSERT_TRUE(entries.ok());
  RecordingOps ops;
  Result<WrittenArchive> got =
      writeEntriesArchive(Context::background(), *entries, dir.file("n.zip"), tuning(4), nullptr, &ops);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // With a single write the loop below would check nothing.
  ASSERT_GT(ops.sizes.size(), 1u);
  // The last write is left out since it carries whatever remains. Adding to i, not subtracting
  // from the unsigned size, keeps the bound right even for an empty list.
  for (size_t i = 0; i + 1 < ops.sizes.size(); ++i) EXPECT_GE(ops.sizes[i], size_t{4} << 20) << i;
  EXPECT_EQ(run({"unzip", "-tqq", dir.file("n.zip")}).status, 0);

  fs::create_directories(dir.file("out"));
  // A fresh object clears the recorded sizes, whose count decides when a write fails.
  ops = RecordingOps();
  // The first write succeeds, so a partly written file exists by the time the disk is full and has
  // to be removed.
  ops.failFrom = 1;
  got = writeEntriesArchive(Context::background(), *entries, dir.file("out/f.zip"), tuning(4), nullptr, &ops);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "failed to write zip archive: write " + dir.file("out/f.zip") + ": no space left on device");
  EXPECT_TRUE(fs::is_empty(dir.file("out")));

  auto [ctx, cancel] = withCancel(Context::background());
  ops = RecordingOps();
  // The cancel comes from inside the first write, in the middle of the run, unlike the test that
  // cancels before the start.
  ops.onWrite = cancel;
  got = writeEntriesArchive(ctx, *entries, dir.file("out/c.zip"), tuning(4), nullptr, &ops);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "failed to write zip archive: context canceled");
  EXPECT_TRUE(fs::is_empty(dir.file("out")));
}

TEST(ZipArchive, TheArchiveIsWrittenPastThePageCache) {
  TempDir dir;
  if (!writesPastTheCache(dir.path())) GTEST_SKIP() << "the file system takes no writes past the cache";
  // Random bytes do not shrink, so the archive is a little over 12 MiB: three full buffers and a
  // short rest.
  writeFile(dir.file("Noise-v1/noise.bin"), randomBytes(12 << 20, 7));
  const std::string archive = dir.file("n.zip");
  ASSERT_TRUE(writeFolderArchive(Context::background(), dir.file("Noise-v1"), archive, tuning(2)).ok());
  UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // The archive's bytes go out in buffers of 4 MiB; only the last, short
  // one may end in the cache.
  const std::vector<bool> cached = cachedPages(fd.get(), size_t{8} << 20);
  // 8 MiB in pages of 4 KiB are 2,048 pages. They cover the first two buffers, well clear of the
  // short last one.
  ASSERT_EQ(cached.size(), 2048u);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), true), 0);
  // This comes after the cache check because reading the archive would itself bring its pages into
  // the cache.
  EXPECT_EQ(run({"unzip", "-tqq", archive}).status, 0);
}

TEST(ZipArchive, Zip64WhenEntriesPassTheCountLimit) {
  TempDir dir;
  const std::string root = dir.file("Many-v1");
  // 256 folders of 256 files are 65,536 files, one more than the 16-bit entry count of a plain zip
  // can hold even before the folders are added.
  for (int d = 0; d < 256; ++d) {
    const std::string folder = root + "/" + std::to_string(d);
    fs::create_directories(folder);
    for (int f = 0; f < 256; ++f) {
      // The files stay empty, since the number of entries matters here and not their contents.
      FILE* file = std::fopen((folder + "/" + std::to_string(f)).c_str(), "w");
      ASSERT_NE(file, nullptr);
      std::fclose(file);
    }
  }
  const std::string archive = dir.file("many.zip");
  Result<WrittenArchive> got = writeFolderArchive(Context::background(), root, archive, tuning(0));
  ASSERT_TRUE(got.ok()) << got.error().message();
  ChildResult test = run({"unzip", "-tqq", archive});
  EXPECT_EQ(test.status, 0) << test.output.substr(0, 2000);
  ChildResult count = run({"python3", "-c",
                           "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                           "print(len(z.infolist()), z.testzip(), z.infolist()[-1].filename)",
                           archive});
  // 65,536 files, 256 folders and the top folder make 65,793. None means that no entry has a bad
  // checksum, and 99 is the last of the numbers 0 to 255 when they are sorted as text.
  EXPECT_EQ(count.output, "65793 None Many-v1/99/99\n");
}

std::string rawDeflate(const std::string& data) {
  z_stream z{};
  // Negative window bits leave out the zlib header and trailer; a zip entry holds the bare deflate
  // stream.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives room for the worst case, so one call with Z_FINISH completes the stream and
  // needs no loop. The string is cut to the real length afterwards.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string rawInflate(const std::string& stream) {
  z_stream z{};
  // The window bits must match those of the stream: with a positive value zlib would look for a
  // header that is not there.
  inflateInit2(&z, -15);
  std::string out;
  char buffer[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  int rc = Z_OK;
  // Each round offers a full buffer and keeps what was filled, including that of the final round.
  // Any result but Z_OK ends the loop, so a truncated stream cannot make it spin.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  // Only a stream that reached its end counts. Any other outcome returns a text that cannot equal
  // the expected contents, so the caller's comparison fails.
  return rc == Z_STREAM_END ? out : "inflate failed";
}

// The consumer holds up the single worker at the first piece while a file
// of the same size takes the name: the pieces still to be read come from
// the file the first piece was read from.
TEST(DeflatePool, AFileOfSeveralPiecesIsReadWholeFromTheFileFirstOpened) {
  TempDir dir;
  const std::string path = dir.file("big.bin");
  // 2 MiB in pieces of 4 KiB make 512 pieces, far more than are ready when the first one is handed
  // over.
  const std::string original = wordBytes(2 << 20, 7);
  writeFile(path, original);
  // The replacement has the same length, so a check of the size could not notice the swap; the
  // contents alone can tell.
  writeFile(dir.file("other.bin"), wordBytes(original.size(), 8));
  DeflateTuning pieces;
  pieces.workers = 1;
  pieces.pieceSize = 4 << 10;
  std::string stream;
  Error err = deflateInOrder(
      Context::background(), {{original.size()}}, [&](size_t) { return path; }, pieces,
      [&](const DeflatedPiece& piece) {
        // Renaming over the path moves the name to the other file, while a descriptor already open
        // keeps reading the old one. Opening the path again for a later piece would mix the two.
        if (piece.first) fs::rename(dir.file("other.bin"), path);
        stream.append(piece.data);
        return Error();
      });
  ASSERT_FALSE(err) << err.message();
  // Comparing inside EXPECT_TRUE keeps a failure from printing two megabytes of text.
  EXPECT_TRUE(rawInflate(stream) == original);
}

// The consumer and the threads it hands the archive's bytes to carry every
// worker's output on alone: the workers read and deflate below their
// priority, so that they take only the cores those leave.
TEST(DeflatePool, WorkersRunBelowThePriorityOfTheirConsumer) {
  // Linux keeps the nice value per thread, so the thread's own id is asked for and not that of the
  // process.
  const auto niceOfThisThread = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
  // 19 is the highest nice value, so no worker could be placed above it and the comparison could
  // not hold.
  if (niceOfThisThread() >= 19) GTEST_SKIP() << "already at the lowest priority";
  TempDir dir;
  const std::string path = dir.file("big.bin");
  writeFile(path, wordBytes(64 << 10, 3));
  DeflateTuning pieces;
  pieces.workers = 2;
  pieces.pieceSize = 4 << 10;
  std::mutex mutex;
  std::vector<int> workerNice;
  int consumerNice = 0;
  Error err = deflateInOrder(
      Context::background(), {{64 << 10}},
      [&](size_t) {
        // This callback runs on the worker threads, which makes it a way to look at their
        // priority. Two of them may call it at once, so the list needs the lock.
        std::lock_guard lock(mutex);
        workerNice.push_back(niceOfThisThread());
        return path;
      },
      pieces,
      [&](const DeflatedPiece&) {
        // The pieces are consumed on another thread than the workers', and the value is read after
        // deflateInOrder has returned.
        consumerNice = niceOfThisThread();
        return Error();
      });
  ASSERT_FALSE(err) << err.message();
  // Without this check an empty list would let the loop below pass with nothing compared.
  ASSERT_FALSE(workerNice.empty());
  // A higher nice value means a lower priority.
  for (int nice : workerNice) EXPECT_GT(nice, consumerNice);
}

// Fed in blocks that do not line up with the pieces, and an empty one, a
// file deflates to the pool's bytes and CRC for it: as one piece, as
// several, and empty.
TEST(FileDeflater, FedInAnyBlocksMakesThePoolsBytes) {
  TempDir dir;
  // With pieces of 64 KiB these make one piece, three pieces and the empty file. The second is
  // 160,000 bytes, and its change from random bytes to words falls inside the second piece.
  const std::vector<std::string> contents = {wordBytes(5000, 1), randomBytes(70000, 2) + wordBytes(90000, 3), ""};
  DeflateTuning pieces = tuning(2);
  for (size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string path = dir.file("f" + std::to_string(i));
    writeFile(path, contents[i]);
    std::string pooled;
    uint32_t crc = 0;
    ASSERT_FALSE(deflateInOrder(
        Context::background(), {{contents[i].size()}}, [&](size_t) { return path; }, pieces,
        [&](const DeflatedPiece& piece) {
          pooled.append(piece.data);
          // Each piece carries the CRC of its own input. Combining them in order, with the length
          // of each, gives the CRC of the whole file; the start value 0 is the CRC of no bytes.
          crc = static_cast<uint32_t>(crc32_combine(crc, piece.crc, piece.inputSize));
          return Error();
        }));
    FileDeflater fed(pieces, contents[i].size());
    // 10,007 does not divide the piece size, so a block straddles each piece boundary: the seventh
    // covers 60,042 to 70,048 and crosses 65,536. The last block is shorter, as substr stops at
    // the end.
    for (size_t at = 0; at < contents[i].size(); at += 10007) {
      ASSERT_FALSE(fed.feed(std::string_view(contents[i]).substr(at, 10007)));
    }
    // An empty block must change nothing, even after all the announced bytes have been fed.
    ASSERT_FALSE(fed.feed({}));
    Result<DeflatedFile> got = fed.finish();
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(got->data == pooled);
    EXPECT_EQ(got->crc, crc);
    EXPECT_EQ(got->size, contents[i].size());
  }
  // Three bytes are announced and four arrive. The error comes from feed itself, so the caller
  // does not have to wait for finish.
  FileDeflater tooMuch(pieces, 3);
  EXPECT_EQ(tooMuch.feed("four").message(), "the file's size changed while it was read");
}

// Headers of every size class appended to a directory: with a spool beside
// the archive, at most one block stays in memory and nothing is left in the
// folder; either way the whole directory comes back in order.
TEST(DirectorySpool, HoldsOneBlockBesideTheArchiveAndHandsTheWholeDirectoryBackInOrder) {
  constexpr size_t kBlock = 1 << 20;
  struct Case {
    size_t headers;
    size_t headerSize;
    bool spooled;
  };
  // The sizes are chosen around the block of 1 MiB: no headers, 800 bytes in all, 3,200,000 bytes
  // over several blocks, and headers of 700,000 bytes, two of which do not fit in one block. The
  // last case repeats the large directory without a spool.
  for (const Case& c :
       std::vector<Case>{{0, 80, true}, {10, 80, true}, {40000, 80, true}, {3, 700000, true}, {40000, 80, false}}) {
    TempDir dir;
    DirectorySpool spool(c.spooled ? dir.file("a.zip") : "");
    std::string expected;
    for (size_t i = 0; i < c.headers; ++i) {
      const std::string header = wordBytes(c.headerSize, static_cast<uint32_t>(i));
      // Room is asked for anew before each header, with its size, and the header goes into the
      // string returned for it. A pointer kept from an earlier call might not be the current
      // block.
      Result<std::string*> room = spool.room(header.size());
      ASSERT_TRUE(room.ok()) << room.error().message();
      (*room)->append(header);
      expected += header;
    }
    // Taken before the drain, which brings it down to zero.
    const size_t held = spool.held();
    if (c.spooled) {
      EXPECT_LE(held, kBlock) << c.headers;
    } else {
      EXPECT_EQ(held, expected.size());
    }
    // The check runs while the spool is still in use, so its file must have no name in the folder
    // even then.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.headers;
    std::string drained;
    ASSERT_FALSE(spool.drain([&](std::string_view bytes) {
      drained.append(bytes);
      return Error();
    }));
    // Each header is made from its own seed, so blocks handed back in the wrong order would not
    // compare equal.
    EXPECT_TRUE(drained == expected) << c.headers << " headers of " << c.headerSize;
    EXPECT_EQ(spool.held(), 0u);
  }
}

// An archive whose directory spans many blocks: the same bytes whether its
// directory is spooled beside it or held in memory.
TEST(ZipWriter, ADirectorySpooledBesideTheArchiveGivesTheSameBytes) {
  TempDir dir;
  // Builds the same archive in memory on each call; where the directory is kept is the one thing
  // that differs.
  const auto archive = [&](const std::string& spoolBeside) {
    std::string bytes;
    ZipWriter writer(
        [&](std::string_view data) {
          bytes.append(data);
          return Error();
        },
        spoolBeside);
    for (int i = 0; i < 30000; ++i) {
      // A directory header has 46 fixed bytes plus the name, so 30,000 of them come to about 2 MB,
      // more than one block of the spool.
      const std::string name = "folder" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".txt";
      // EXPECT is used because ASSERT returns without a value, which a lambda that returns a
      // string does not allow.
      EXPECT_FALSE(writer.addStored({name, S_IFREG | 0644, 1700000000 + i}, std::to_string(i)));
    }
    // Closing writes out the directory, so bytes is not a complete archive before this.
    EXPECT_FALSE(writer.close());
    return bytes;
  };
  const std::string spooled = archive(dir.file("a.zip"));
  EXPECT_TRUE(spooled == archive("")) << spooled.size();
  // Checked before the archive is saved under the same name, while any file in the folder could
  // come from the spool alone.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  writeFile(dir.file("a.zip"), spooled);
  EXPECT_EQ(run({"unzip", "-tqq", dir.file("a.zip")}).status, 0);
}

// An entry announced near 4 GiB is written with zip64 sizes from its local
// header to its data descriptor; readers must accept it whatever its real
// size turns out to be.
TEST(ZipWriter, Zip64SizesOfAPiecedEntry) {
  TempDir dir;
  std::string bytes;
  ZipWriter writer([&](std::string_view data) {
    bytes.append(data);
    return Error();
  });
  const std::string content = wordBytes(5000, 9);
  const auto crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
  // 5 GiB is announced, beyond what 32-bit size fields hold, although 5,000 bytes follow. The
  // choice of zip64 has to be made here, as the local header goes out before the real size is
  // known.
  ASSERT_FALSE(writer.beginDeflated({"big.bin", S_IFREG | 0644, 1700000000}, uint64_t{5} << 30));
  ASSERT_FALSE(writer.writePiece(rawDeflate(content)));
  // The CRC and real size arrive after the data, so they go into the data descriptor behind it.
  // The calls must come in this order: begin, pieces, finish.
  ASSERT_FALSE(writer.finishDeflated(crc, content.size()));
  // A second entry follows so that a descriptor of the wrong length would put the next header
  // where readers do not expect it. With zip64 sizes it is eight bytes longer than the plain one.
  ASSERT_FALSE(writer.addStored({"small/", S_IFDIR | 0755, 1700000000}, ""));
  ASSERT_FALSE(writer.close());
  writeFile(dir.file("z.zip"), bytes);
  ChildResult test = run({"unzip", "-t", dir.file("z.zip")});
  EXPECT_EQ(test.status, 0) << test.output;
  ChildResult read = run({"python3", "-c",
                          "import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                          "print(len(z.read('big.bin')), z.getinfo('big.bin').flag_bits & 8)",
                          dir.file("z.zip")});
  // Bit 3 of the flags, value 8, tells readers that the sizes follow in a data descriptor.
  EXPECT_EQ(read.output, "5000 8\n");
}

}  // namespace
}  // namespace qh::packer::zip
