// The update-package packer end to end: an independent reader (Python with
// the zstd and xxhsum tools) checks every frame and reassembles every file;
// the output is the same for 1 and 8 workers; failures, cancellation and id
// collisions leave nothing in the output folder; the chunk file is written
// past the page cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "base/context.h"
#include "base/digest.h"
#include "base/unique_fd.h"
#include "deltapack/chunker.h"
#include "packer/packers/delta/packer.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/page_cache.h"
#include "support/recording_logger.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::packer::delta {
namespace {

namespace fs = std::filesystem;
using qh::testing::cachedPages;
using qh::testing::ChildResult;
using qh::testing::fixturePath;
using qh::testing::randomBytes;
using qh::testing::readFile;
using qh::testing::RecordingLogger;
using qh::testing::TempDir;
using qh::testing::wordBytes;
using qh::testing::writeFile;
using qh::testing::writesPastTheCache;

constexpr size_t MiB = 1048576;

// Sets the worker count and leaves the rest of Tuning at its defaults, so a test can add its own
// Clock or IdHash before passing it on.
Tuning withWorkers(int workers) {
  Tuning tuning;
  tuning.Workers = workers;
  return tuning;
}

// Sorts the names because a directory iterator gives them in no set order. The folder must exist,
// or the iterator throws; pack() creates it before packing, so a failed build can still be checked
// for an empty one.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes a fresh small app tree for each test and packs it through pack(). The contents are chosen
// to repeat: copy.exe equals app.exe, the launcher equals small.cfg, and zeros.bin repeats within
// itself. Tests change options before calling pack(), so a change made for one pack stays in force
// for the next one in the same test.
class DeltaPackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = dir.file("app");
    const std::string program = randomBytes(3 * MiB, 1);
    writeFile(app + "/bin/app.exe", program);
    writeFile(app + "/bin/copy.exe", program);
    writeFile(app + "/data/words.txt", wordBytes(2 * MiB, 2));
    writeFile(app + "/data/zeros.bin", std::string(5 * MiB, '\0'));
    writeFile(app + "/empty.txt", "");
    writeFile(app + "/small.cfg", "x=1\n");
    // The same four bytes as small.cfg. The tests rely on this, both to see one chunk list under
    // two names and to have a harmless repeat under a constant id.
    writeFile(dir.file("extras/launcher.exe"), "x=1\n");
    writeFile(dir.file("extras/updater.exe"), randomBytes(100000, 3));
    options.TargetDir = app;
    options.Files = {"bin/app.exe", "bin/copy.exe", "data/words.txt", "data/zeros.bin", "empty.txt", "small.cfg"};
    options.AppName = "Demo";
    options.AppVersion = "1.2.3";
    options.ExtraFiles = {{dir.file("extras/launcher.exe"), "Demo.exe"},
                          {dir.file("extras/updater.exe"), "updater.exe"}};
  }

  // Packs into a fresh output folder.
  Result<PackageResult> pack(const std::string& outName, Config config, Tuning tuning,
                             const Context& ctx = Context::background()) {
    // Stays set after the call, so each pack in a test needs its own outName if the folder's
    // contents are to be checked.
    options.OutputDir = dir.file(outName);
    fs::create_directories(options.OutputDir);
    // The manifest records the creation time, so a fixed clock is needed for two runs to give
    // equal bytes. A clock already set by the test is kept.
    if (!tuning.Clock) tuning.Clock = [] { return int64_t{1750000000}; };
    UpdatePackagePacker packer(logger, std::move(config), std::move(tuning));
    return packer.pack(ctx, options);
  }

  // Maps each name in the manifest to the file on disk it was made from, for the Python reader to
  // compare against. Files of the app get the prefix "package/", while extra files stand under
  // their target name alone. It reads the first two entries of ExtraFiles, so both must still be
  // there when it is called.
  std::map<std::string, std::string> sources() const {
    std::map<std::string, std::string> out = {{"Demo.exe", options.ExtraFiles[0].Path},
                                              {"updater.exe", options.ExtraFiles[1].Path}};
    for (const std::string& name : options.Files) out["package/" + name] = app + "/" + name;
    return out;
  }

  TempDir dir;
  std::string app;
  PackOptions options;
  RecordingLogger logger;
};

TEST_F(DeltaPackerTest, IndependentReaderChecksEveryFrameAndReassemblesEveryFile) {
  for (bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "fast" : "best");
    const std::string out = debug ? "fast" : "best";
    options.SHA512 = debug;  // taken while writing only when asked for
    Result<PackageResult> result = pack(out, Config{{"data/", "user.cfg"}, debug}, withWorkers(8));
    ASSERT_TRUE(result.ok()) << result.error().message();

    const std::string bin = dir.file(out + "/Demo-Update-1.2.3.bin");
    const std::string manifestPath = dir.file(out + "/Demo-Update-1.2.3.manifest.json");
    EXPECT_EQ(listDir(dir.file(out)),
              (std::vector<std::string>{"Demo-Update-1.2.3.bin", "Demo-Update-1.2.3.manifest.json"}));
    EXPECT_EQ(result->Path, bin);
    EXPECT_EQ(result->PackageType, "update");
    EXPECT_EQ(result->MD5, md5Hex(readFile(bin)));
    EXPECT_EQ(result->Size, static_cast<int64_t>(fs::file_size(bin)));
    ASSERT_EQ(result->Artifacts.size(), 1u);
    EXPECT_EQ(result->Artifacts[0].Path, manifestPath);
    EXPECT_EQ(result->Artifacts[0].Type, "manifest");
    EXPECT_EQ(result->Artifacts[0].MD5, md5Hex(readFile(manifestPath)));
    EXPECT_EQ(result->Artifacts[0].Size, static_cast<int64_t>(fs::file_size(manifestPath)));
    EXPECT_EQ(result->SHA512, debug ? base64Encode(*digestFile(bin, Digest::Kind::SHA512)) : "");
    EXPECT_EQ(result->Artifacts[0].SHA512, debug ? base64Encode(*digestFile(manifestPath, Digest::Kind::SHA512)) : "");

    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the chunk file is expected to have mode 0644, and with 077 mode 0600; the manifest is
    // expected to have 0644 under either.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(fs::status(bin).permissions(), static_cast<fs::perms>(0666 & ~mask));
    EXPECT_EQ(fs::status(manifestPath).permissions(), static_cast<fs::perms>(0644));

    nlohmann::json m = nlohmann::json::parse(readFile(manifestPath));
    // The fixture sets no ReleaseID, and the key is then left out rather than written empty.
    EXPECT_FALSE(m.contains("releaseId"));
    EXPECT_EQ(m["create_time"], 1750000000);
    EXPECT_EQ(m["policy"], nlohmann::json::parse(R"({"preservePaths": ["data/", "user.cfg"]})"));
    const auto& files = m["files"];
    EXPECT_EQ(files["package/empty.txt"]["chunks"], nlohmann::json::array());
    // The MD5 of no bytes at all: an empty file has an entry and a digest but no chunks.
    EXPECT_EQ(files["package/empty.txt"]["md5"], "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(files["package/bin/copy.exe"]["chunks"], files["package/bin/app.exe"]["chunks"]);
    EXPECT_EQ(files["Demo.exe"]["chunks"], files["package/small.cfg"]["chunks"]);
    const auto& zeros = files["package/data/zeros.bin"]["chunks"];
    ASSERT_EQ(zeros.size(), 3u);
    // Equal entries for equal stretches of zeros show that a repeat inside one file points to the
    // same chunk.
    EXPECT_EQ(zeros[0], zeros[1]);

    nlohmann::json sourceMap(sources());
    writeFile(dir.file(out + "-sources.json"), sourceMap.dump());
    ChildResult report = qh::testing::run(
        {"python3", fixturePath("delta/read_update_package.py"), bin, manifestPath, dir.file(out + "-sources.json")});
    EXPECT_EQ(report.status, 0) << report.output;
    EXPECT_EQ(report.output, "ok\n");
  }
  // One line for each of the two packs. The size before compression counts repeated files in full:
  // 13 MiB of app files plus 100,000 bytes of updater and two files of 4 bytes make 13,731,496
  // bytes, which divided by 1,048,576 is 13.1.
  ASSERT_EQ(logger.infos().size(), 2u);
  EXPECT_TRUE(logger.infos()[0].starts_with("  Compressed: 13.1 MB -> ")) << logger.infos()[0];
  EXPECT_TRUE(logger.infos()[0].ends_with("%)")) << logger.infos()[0];
}

TEST_F(DeltaPackerTest, OneAndEightWorkersWriteTheSameBytes) {
  options.ReleaseID = "rel-42";
  for (bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "fast" : "best");
    const std::string tag = debug ? "fast" : "best";
    ASSERT_TRUE(pack(tag + "1", Config{{}, debug}, withWorkers(1)).ok());
    ASSERT_TRUE(pack(tag + "8", Config{{}, debug}, withWorkers(8)).ok());
    for (const char* name : {"/Demo-Update-1.2.3.bin", "/Demo-Update-1.2.3.manifest.json"}) {
      const std::string one = readFile(dir.file(tag + "1" + name));
      // Without this, two empty files would pass the comparison below.
      EXPECT_FALSE(one.empty());
      // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not megabytes of
      // binary data.
      EXPECT_TRUE(one == readFile(dir.file(tag + "8" + name))) << name;
    }
    const std::string manifest = readFile(dir.file(tag + "1/Demo-Update-1.2.3.manifest.json"));
    EXPECT_NE(manifest.find("\"releaseId\": \"rel-42\""), std::string::npos);
    // No preserved paths give an empty object, not a missing key. The closing brace in the search
    // text also pins policy as the last key of the manifest.
    EXPECT_NE(manifest.find("\"policy\": {}\n}"), std::string::npos);
  }
}

TEST_F(DeltaPackerTest, TheChunkFileIsWrittenPastThePageCache) {
  if (!writesPastTheCache(dir.path())) GTEST_SKIP() << "the file system takes no writes past the cache";
  // Random bytes hardly compress, so these 12 MiB make the chunk file longer than the 8 MiB looked
  // at below.
  writeFile(app + "/noise.bin", randomBytes(12 * MiB, 7));
  options.Files.push_back("noise.bin");
  ASSERT_TRUE(pack("out", Config{{}, true}, withWorkers(4)).ok());
  const std::string bin = dir.file("out/Demo-Update-1.2.3.bin");
  UniqueFd fd(::open(bin.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // The frames go out in buffers of 4 MiB; only the last, short one may
  // end in the cache.
  const std::vector<bool> cached = cachedPages(fd.get(), 8 * MiB);
  // 8 MiB in pages of 4 KiB is 2048 pages, which covers exactly the first two buffers of 4 MiB.
  // The check on the count keeps a short answer from passing as an uncached file.
  ASSERT_EQ(cached.size(), 2048u);
  EXPECT_EQ(std::count(cached.begin(), cached.end(), true), 0);
}

// Every chunk gets the same id, so different contents meet under one id.
class ConstantIdHash : public deltapack::ChunkIdHash {
 public:
  void reset() override {}
  void update(const void*, size_t) override {}
  // Shows up in the expected error as 16 hex digits, 000000000000002a.
  uint64_t digest() const override { return 0x2a; }
};

TEST_F(DeltaPackerTest, DifferentChunksUnderOneIdFailTheCollisionGuard) {
  Tuning tuning = withWorkers(4);
  // IdHash is a factory, so each call hands out a hash object of its own. The same tuning serves
  // both packs below, as pack() takes it by value.
  tuning.IdHash = [] { return std::make_unique<ConstantIdHash>(); };
  // Repeats of one content under one id are no collision.
  options.Files = {"small.cfg"};
  // The updater has to go, since its different content under the same id would be a real
  // collision.
  options.ExtraFiles.resize(1);  // the launcher, with the content of small.cfg
  Result<PackageResult> repeated = pack("same", Config{{}, true}, tuning);
  EXPECT_TRUE(repeated.ok()) << repeated.error().message();

  // The two files differ, so their chunks now share an id without sharing content. The launcher is
  // still among the extras but only repeats small.cfg.
  options.Files = {"small.cfg", "data/words.txt"};
  Result<PackageResult> result = pack("collide", Config{{}, true}, tuning);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "chunk id collision: 000000000000002a");
  EXPECT_TRUE(listDir(dir.file("collide")).empty());
}

TEST_F(DeltaPackerTest, FailuresLeaveNothingInTheOutputFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<ExtraFile> extras;
    std::string message;
  };
  const Case cases[] = {
      {"nothing", {}, {}, "no files to package"},
      {"missing",
       {"small.cfg", "gone.dll"},
       {},
       "failed to read file gone.dll: open " + app +
           "/gone.dll: "
           "no such file or directory"},
      {"missing extra",
       {"small.cfg"},
       {{dir.file("nope"), "nope.exe"}},
       "failed to read file nope.exe: open " + dir.file("nope") + ": no such file or directory"},
      {"folder", {"bin"}, {}, "failed to read file bin: " + app + "/bin is a directory, not a regular file"},
      // The folder has a size and is scanned before the missing file, but
      // the first failure in packing order is the one reported.
      {"missing before folder",
       {"gone.dll", "bin"},
       {},
       "failed to read file gone.dll: open " + app + "/gone.dll: no such file or directory"},
  };
  for (const Case& c : cases) {
    // Both lists are replaced for every case, so nothing from the fixture or the case before is
    // packed along. The case name also serves as the output folder.
    options.Files = c.files;
    options.ExtraFiles = c.extras;
    Result<PackageResult> result = pack(c.name, Config{{}, true}, withWorkers(2));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
    EXPECT_TRUE(listDir(dir.file(c.name)).empty()) << c.name;
  }
}

// XXH64, and a step of the test's own at the end of the n-th chunk.
class HookedIdHash : public deltapack::ChunkIdHash {
 public:
  HookedIdHash(int n, std::function<void()> hook)
      : inner_(deltapack::newXXH64ChunkIdHash()), n_(n), hook_(std::move(hook)) {}
  void reset() override { inner_->reset(); }
  void update(const void* data, size_t size) override { inner_->update(data, size); }
  uint64_t digest() const override {
    if (++chunks_ == n_) hook_();
    return inner_->digest();
  }

 private:
  std::unique_ptr<deltapack::ChunkIdHash> inner_;
  int n_;
  std::function<void()> hook_;
  // Mutable because digest() is const in the interface and yet has to count.
  mutable int chunks_ = 0;
};

TEST_F(DeltaPackerTest, AFileThatChangesWhileItIsReadFailsTheBuildAndLeavesNothing) {
  // The files are read largest first, so with one worker the first chunk
  // after those of app.exe is the first of copy.exe, which then changes.
  options.ExtraFiles.clear();
  options.Files = {"bin/app.exe", "bin/copy.exe", "data/words.txt"};
  const std::string copy = app + "/bin/copy.exe";
  // copy.exe still equals app.exe here, so its chunk count is also that of app.exe. If each had 3
  // chunks, the hook would run at the 4th, the first of copy.exe. This holds only while the packer
  // cuts files as the default chunker does.
  const int firstOfCopy = static_cast<int>(deltapack::newDefaultChunker().chunk(readFile(copy)).size()) + 1;
  // One byte more than the 3 MiB first seen, and far fewer, so both a longer and a shorter file
  // must be noticed.
  const std::pair<const char*, size_t> changes[] = {{"grown", 3 * MiB + 1}, {"cut short", MiB / 2}};
  for (const auto& [name, size] : changes) {
    SCOPED_TRACE(name);
    // Undoes the change of the round before; the file must have its first size and chunks again
    // for firstOfCopy to hold.
    writeFile(copy, readFile(app + "/bin/app.exe"));
    Tuning tuning = withWorkers(1);
    // The size is copied into the closures. The path is held by reference, which is fine as it
    // outlives the pack.
    tuning.IdHash = [&, size = size] {
      return std::make_unique<HookedIdHash>(firstOfCopy, [&copy, size] { writeFile(copy, randomBytes(size, 99)); });
    };
    Result<PackageResult> result = pack(name, Config{{}, true}, tuning);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(is(result.error(), ErrFileChanged)) << result.error().message();
    EXPECT_EQ(result.error().message(), "failed to read file bin/copy.exe: file changed while packaging: " + copy);
    EXPECT_TRUE(listDir(dir.file(name)).empty());
  }
}

TEST_F(DeltaPackerTest, EachFileIsReadOnceAndPackedAsThatReadSawIt) {
  // copy.exe changes after its read, while words.txt is read: the package
  // holds it as it was read (a change after that is the build's final
  // check to tell).
  options.ExtraFiles.clear();
  options.Files = {"bin/app.exe", "bin/copy.exe", "data/words.txt"};
  const std::string copy = app + "/bin/copy.exe";
  const std::string before = readFile(copy);
  // Skips the chunks of both equal files: with 3 chunks each, the hook would run at the 7th, the
  // first of words.txt, when copy.exe has been read to its end.
  const int firstOfWords = 2 * static_cast<int>(deltapack::newDefaultChunker().chunk(before).size()) + 1;
  Tuning tuning = withWorkers(1);
  tuning.IdHash = [&] {
    return std::make_unique<HookedIdHash>(firstOfWords, [&copy] { writeFile(copy, randomBytes(MiB, 99)); });
  };
  Result<PackageResult> result = pack("read-once", Config{{}, true}, tuning);
  ASSERT_TRUE(result.ok()) << result.error().message();
  nlohmann::json m = nlohmann::json::parse(readFile(result->Artifacts[0].Path));
  // The file on disk is now 1 MiB of other bytes, so a second read for the digest or the size
  // would show here.
  EXPECT_EQ(m["files"]["package/bin/copy.exe"]["md5"], md5Hex(before));
  EXPECT_EQ(m["files"]["package/bin/copy.exe"]["size"], before.size());
}

// Cancels the run once the scan has hashed its first bytes.
class CancellingIdHash : public deltapack::ChunkIdHash {
 public:
  explicit CancellingIdHash(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  void reset() override {}
  void update(const void*, size_t) override { cancel_(); }
  uint64_t digest() const override { return 7; }

 private:
  std::function<void()> cancel_;
};

TEST_F(DeltaPackerTest, CancellationReturnsTheContextErrorAndLeavesNothing) {
  {
    // Cancelled before the pack starts, while the block below cancels from inside a worker's
    // hashing.
    auto [ctx, cancel] = withCancel(Context::background());
    cancel();
    Result<PackageResult> result = pack("before", Config{{}, true}, withWorkers(2), ctx);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().sameAs(ctx.err())) << result.error().message();
    EXPECT_TRUE(listDir(dir.file("before")).empty());
  }
  {
    auto [ctx, cancel] = withCancel(Context::background());
    Tuning tuning = withWorkers(2);
    tuning.IdHash = [cancel = cancel] { return std::make_unique<CancellingIdHash>(cancel); };
    Result<PackageResult> result = pack("during", Config{{}, true}, tuning, ctx);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().sameAs(ctx.err())) << result.error().message();
    EXPECT_TRUE(listDir(dir.file("during")).empty());
  }
}

// A tree with many distinct chunks (more than the reorder window of eight
// workers), repeats inside and between files, an empty file and a file of
// zeros, packed with a fixed clock.
PackOptions goldenTree(const TempDir& dir) {
  PackOptions options;
  options.TargetDir = dir.file("app");
  options.OutputDir = dir.file("out");
  options.AppName = "Golden";
  options.AppVersion = "4.5.6";
  options.ReleaseID = "rel-golden";
  std::mt19937_64 rng(2024);
  std::string previous;
  for (int i = 0; i < 40; ++i) {
    const size_t size = 1 + rng() % (300 * 1024);
    // Either branch draws one seed, so each round takes two numbers from the generator whatever
    // kind of content it makes.
    std::string content = i % 3 == 0 ? wordBytes(size, rng()) : randomBytes(size, rng());
    // Files 6, 13, 20, 27 and 34 repeat the file before them: d2/f6.dat holds the bytes of
    // d1/f5.dat. The content just made is dropped, but its draws have been taken, so later files
    // are not shifted.
    if (i % 7 == 6) content = previous;
    const std::string name = "d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".dat";
    writeFile(options.TargetDir + "/" + name, content);
    options.Files.push_back(name);
    previous = std::move(content);
  }
  const std::string big = randomBytes(3 * MiB, 5) + wordBytes(2 * MiB, 6);
  writeFile(options.TargetDir + "/big.bin", big);
  // The last 4 MiB of big.bin, so the same bytes appear 1 MiB earlier in this file.
  writeFile(options.TargetDir + "/big-copy.bin", big.substr(MiB));
  writeFile(options.TargetDir + "/zeros.bin", std::string(5 * MiB, '\0'));
  writeFile(options.TargetDir + "/empty.txt", "");
  options.Files.insert(options.Files.end(), {"big.bin", "big-copy.bin", "zeros.bin", "empty.txt"});
  writeFile(dir.file("extras/updater.exe"), randomBytes(200000, 7));
  options.ExtraFiles = {{dir.file("extras/updater.exe"), "updater.exe"}};
  return options;
}

// The bytes of both files, fixed for every worker count: a change to how the
// package is built must not change what it holds.
TEST(DeltaPackerGolden, ChunkFileAndManifestKeepTheirDigestsForEveryWorkerCount) {
  // One pair of digests for each compression setting, with no worker count in it: the runs with 1,
  // 3 and 8 workers must all meet the same pair.
  struct Case {
    bool debug;
    const char* bin;
    const char* manifest;
  };
  const Case cases[] = {
      {true, "ede73abdba59c4c19c5024b8249d06af07361588203dabd68ac1ad8e5703e07c",
       "98e00970691f71946961c27653c4a610cb803302e5c42af3c1dd1c2935c97dab"},
      {false, "ca76f24455e3c40882bef0f02678c5c8b41ded973d6168f330a3a3de5b02fa6c",
       "774e78f70d2ec769267d6bb580cbbb1afe8b21bb2ab6fca399de6bf7ffdadaab"},
  };
  TempDir dir;
  PackOptions options = goldenTree(dir);
  fs::create_directories(options.OutputDir);
  for (const Case& c : cases) {
    // Every run writes to the same folder under the same names, so the files are read back and
    // checked before the next run replaces them.
    for (int workers : {1, 3, 8}) {
      SCOPED_TRACE(std::string(c.debug ? "fast, " : "best, ") + std::to_string(workers) + " workers");
      Tuning tuning = withWorkers(workers);
      // The time goes into the manifest, so its digest holds only for this value.
      tuning.Clock = [] { return int64_t{1760000000}; };
      RecordingLogger logger;
      UpdatePackagePacker packer(logger, Config{{"user/"}, c.debug}, tuning);
      Result<PackageResult> result = packer.pack(Context::background(), options);
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(sha256Hex(readFile(result->Path)), c.bin);
      EXPECT_EQ(sha256Hex(readFile(result->Artifacts[0].Path)), c.manifest);
      EXPECT_EQ(result->MD5, md5Hex(readFile(result->Path)));
    }
  }
}

}  // namespace
}  // namespace qh::packer::delta
