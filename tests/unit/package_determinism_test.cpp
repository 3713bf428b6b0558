// Both artifacts of one tree packed with every worker count from one to
// eight: the update package, its manifest and the setup zip come out byte
// for byte the same, and equal to digests fixed here, so a change to how
// they are made cannot change what they hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "base/context.h"
#include "base/digest.h"
#include "packer/packers/delta/packer.h"
#include "packer/packers/zip/feed_match.h"
#include "packer/packers/zip/folder_archive.h"
#include "packer/packers/zip/layout_entries.h"
#include "packer/packers/zip/read_feed.h"
#include "support/recording_logger.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

namespace fs = std::filesystem;
using qh::testing::randomBytes;
using qh::testing::readFile;
using qh::testing::RecordingLogger;
using qh::testing::TempDir;
using qh::testing::wordBytes;
using qh::testing::writeFile;

constexpr size_t MiB = 1048576;
constexpr int64_t kFileTime = 1750000000;

void writeDated(const std::string& path, const std::string& content) {
  writeFile(path, content);
  const struct timeval times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Many small files in nested folders, copies, a file of several deflate
// pieces and chunks, one that does not compress, an empty one, a link and
// an extra file.
PackOptions mixedTree(const TempDir& dir) {
  ::umask(022);
  PackOptions options;
  options.TargetDir = dir.file("app");
  options.OutputDir = dir.file("out");
  options.AppName = "Demo";
  options.AppVersion = "2.0.0";
  for (int i = 0; i < 300; ++i) {
    const std::string name = "lib/d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt";
    writeDated(options.TargetDir + "/" + name, wordBytes(200 + 37 * i, static_cast<uint64_t>(i)));
    options.Files.push_back(name);
  }
  const std::string program = randomBytes(3 * MiB, 11) + wordBytes(2 * MiB, 12);
  writeDated(options.TargetDir + "/bin/app.exe", program);
  writeDated(options.TargetDir + "/bin/copy.exe", program.substr(MiB / 2));
  writeDated(options.TargetDir + "/bin/noise.bin", randomBytes(MiB + 4321, 13));
  writeDated(options.TargetDir + "/empty.txt", "");
  const std::string link = options.TargetDir + "/current";
  ::symlink("bin/app.exe", link.c_str());
  const struct timeval times[2] = {{kFileTime, 0}, {kFileTime, 0}};
  ::lutimes(link.c_str(), times);
  writeDated(dir.file("extras/updater.exe"), randomBytes(150000, 14));
  options.Files.insert(options.Files.end(), {"bin/app.exe", "bin/copy.exe", "bin/noise.bin", "empty.txt", "current"});
  options.ExtraFiles = {{dir.file("extras/updater.exe"), "updater.exe"}};
  return options;
}

struct Digests {
  std::string bin;
  std::string manifest;
  std::string zip;
};

Digests packWith(PackOptions options, int workers, const std::string& out) {
  options.OutputDir = out;
  fs::create_directories(out);
  Digests got;
  delta::Tuning tuning;
  tuning.Workers = workers;
  tuning.Clock = [] { return int64_t{1760000000}; };
  RecordingLogger logger;
  delta::UpdatePackagePacker packer(logger, delta::Config{{"user/"}, true}, tuning);
  Result<PackageResult> update = packer.pack(Context::background(), options);
  EXPECT_TRUE(update.ok()) << update.error().message();
  if (!update.ok()) return got;
  got.bin = sha256Hex(readFile(update->Path));
  got.manifest = sha256Hex(readFile(update->Artifacts[0].Path));

  Result<zip::EntryList> entries = zip::listLayout(Context::background(), options, kFileTime);
  EXPECT_TRUE(entries.ok()) << entries.error().message();
  if (!entries.ok()) return got;
  zip::DeflateTuning deflate;
  deflate.workers = workers;
  const std::string archive = out + "/Demo-Setup-2.0.0.zip";
  Result<zip::WrittenArchive> written = zip::writeEntriesArchive(Context::background(), *entries, archive, deflate);
  EXPECT_TRUE(written.ok()) << written.error().message();
  if (written.ok()) got.zip = sha256Hex(readFile(archive));
  return got;
}

TEST(PackageDeterminism, EveryWorkerCountWritesTheSameUpdatePackageManifestAndZip) {
  TempDir dir;
  const PackOptions options = mixedTree(dir);
  for (int workers = 1; workers <= 8; ++workers) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const Digests got = packWith(options, workers, dir.file("out" + std::to_string(workers)));
    EXPECT_EQ(got.bin, "c7c0006e213371299596cdb32e984983c35baf8fa6b5969e0430c9ff92a7ba78");
    EXPECT_EQ(got.manifest, "4dbce2e73e3a9759d0eb791ea4035216a9ad56b3184654038e0f3f8657427404");
    EXPECT_EQ(got.zip, "68ded661485fc4ec68487d51f218e82b7b3388478375c31f23129b4afb921739");
  }
}

// The zip made from the update package's read of its files, those it
// feeds kept until the zip comes to them or only a few of them at a time:
// the same bytes as the zip that reads every file itself.
TEST(PackageDeterminism, TheZipFedFromTheUpdatePackagesReadIsTheSameForEveryWorkerCount) {
  TempDir dir;
  PackOptions options = mixedTree(dir);
  Result<zip::EntryList> entries = zip::listLayout(Context::background(), options, kFileTime);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  for (const auto& [workers, heldBytes, fed] :
       {std::tuple{1, zip::ReadFeed::kDefaultHeldBytes, size_t{302}},
        std::tuple{4, zip::ReadFeed::kDefaultHeldBytes, size_t{302}}, std::tuple{8, size_t{1}, size_t{1}}}) {
    SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(heldBytes) + " bytes held");
    const std::string out = dir.file("fed" + std::to_string(workers));
    fs::create_directories(out);
    zip::DeflateTuning deflate;
    deflate.workers = workers;
    zip::ReadFeed feed(*entries, zip::matchUpdateFiles(*entries, options, options), deflate, heldBytes);
    PackOptions fedOptions = options;
    fedOptions.OutputDir = out;
    fedOptions.ReadObserver = [&](size_t file, uint64_t offset, std::string_view bytes, bool last) {
      return feed.observe(file, offset, bytes, last);
    };
    delta::Tuning tuning;
    tuning.Workers = workers;
    RecordingLogger logger;
    ASSERT_TRUE(delta::UpdatePackagePacker(logger, delta::Config{{"user/"}, true}, tuning)
                    .pack(Context::background(), fedOptions)
                    .ok());
    feed.close();
    EXPECT_EQ(feed.fedFiles(), fed);
    const std::string archive = out + "/Demo-Setup-2.0.0.zip";
    Result<zip::WrittenArchive> written =
        zip::writeEntriesArchive(Context::background(), *entries, archive, deflate, nullptr, nullptr, false, &feed);
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(sha256Hex(readFile(archive)), "68ded661485fc4ec68487d51f218e82b7b3388478375c31f23129b4afb921739");
  }
}

}  // namespace
}  // namespace qh::packer
