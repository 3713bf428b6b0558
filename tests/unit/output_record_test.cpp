// The record of the tool's outputs, and what collection leaves out by it.
#include "packer/outputs/output_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/format.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace qh::packer::outputs {
namespace {

namespace fs = std::filesystem;
using qh::testing::TempDir;
using qh::testing::writeFile;
using ::testing::ElementsAre;

class OutputRecordTest : public ::testing::Test {
 protected:
  // What collection keeps of the application folder, and how many earlier
  // outputs it left out.
  std::pair<std::vector<std::string>, int> collect() {
    auto [files, err] = util::collectFiles(app.path());
    EXPECT_FALSE(err) << err.message();
    CollectedFiles collected = withoutToolFiles(app.path(), files).value();
    return {collected.files, collected.earlierOutputs};
  }

  std::string at(const std::string& rel) { return app.file(rel); }

  TempDir app;
};

TEST_F(OutputRecordTest, RecordedOutputsAreLeftOutWhateverTheirNamesAndLookAlikesAreKept) {
  writeFile(at("Demo.exe"), "app");
  writeFile(at("Demo-Setup-guide.exe"), "user's");
  writeFile(at("Demo-vendor/lib.dll"), "user's");
  writeFile(at("Demo.zip"), "setup");
  writeFile(at("Demo-Update-1.0.bin"), "chunks");
  writeFile(at("Demo-v1.0/package/Demo.exe"), "copy");
  writeFile(at("Demo-v1.0/app.dat"), "{}");
  ASSERT_FALSE(recordOutputs(app.path(), {at("Demo.zip"), at("Demo-Update-1.0.bin")}));
  ASSERT_FALSE(recordOutputs(app.path(), {at("Demo-v1.0")}));
  // The tool's own state and temporaries, and a user file that only looks like one.
  writeFile(at(".quillhaven-pack-cache.json"), "{}");
  writeFile(at(".quillhaven-pack-cache.json.tmp"), "{}");
  writeFile(at(".quillhaven-pack-cache.manifest.json"), "{}");
  writeFile(at(".quillhaven.lock"), "");
  writeFile(at(".Demo-Update-1.1.bin.4242-ab-0.tmp"), "partial");
  writeFile(at(".Demo-v1.1.4242-ab-1.tmp/app.dat"), "partial");
  writeFile(at("notes.4242-ab-0.tmp"), "user's");

  auto [files, left] = collect();
  EXPECT_THAT(files, ElementsAre("Demo-Setup-guide.exe", "Demo-vendor/lib.dll", "Demo.exe", "notes.4242-ab-0.tmp"));
  EXPECT_EQ(left, 3);
}

TEST_F(OutputRecordTest, AChangedOutputIsTheUsersAndIsDroppedFromTheRecord) {
  writeFile(at("Demo.zip"), "setup");
  writeFile(at("Demo-v1.0/app.dat"), "{}");
  writeFile(at("Demo-v1.0/package/a.txt"), "a");
  writeFile(at("gone.bin"), "x");
  ASSERT_FALSE(recordOutputs(app.path(), {at("Demo.zip"), at("Demo-v1.0"), at("gone.bin")}));
  writeFile(at("Demo.zip"), "edited by the user");
  writeFile(at("Demo-v1.0/package/a.txt"), "edited");
  writeFile(at("Demo-v1.0/package/added.txt"), "added");
  fs::remove(at("gone.bin"));

  auto [files, left] = collect();
  EXPECT_THAT(files, ElementsAre("Demo-v1.0/package/a.txt", "Demo-v1.0/package/added.txt", "Demo.zip"));
  EXPECT_EQ(left, 1);

  writeFile(at("latest.yml"), "version: 1.0");
  ASSERT_FALSE(recordOutputs(app.path(), {at("latest.yml")}));
  std::vector<std::string> kept;
  OutputRecord record = readOutputRecord(app.path()).value();
  for (const RecordedOutput& o : record.outputs) {
    kept.push_back(o.entry.path);
    if (o.folder) {
      ASSERT_EQ(o.files.size(), 1u);
      EXPECT_EQ(o.files[0].path, "app.dat");
    }
  }
  EXPECT_THAT(kept, ElementsAre("Demo-v1.0", "latest.yml"));

  fs::remove_all(at("Demo-v1.0"));
  fs::remove(at("latest.yml"));
  ASSERT_FALSE(recordOutputs(app.path(), {}));
  EXPECT_FALSE(fs::exists(at(".quillhaven-outputs.json"))) << "a record of nothing is removed";
}

TEST_F(OutputRecordTest, ARecordInASubfolderSpeaksForItsOwnFolderOnly) {
  writeFile(at("Demo.exe"), "app");
  writeFile(at("out/Demo-Setup-2.0.zip"), "setup");
  writeFile(at("Demo-Setup-2.0.zip"), "same name, not recorded here");
  ASSERT_FALSE(recordOutputs(at("out"), {at("out/Demo-Setup-2.0.zip"), app.file("elsewhere.bin")}));
  auto [files, left] = collect();
  EXPECT_THAT(files, ElementsAre("Demo-Setup-2.0.zip", "Demo.exe"));
  EXPECT_EQ(left, 1);
  ASSERT_EQ(readOutputRecord(at("out")).value().outputs.size(), 1u);
}

// A run records its outputs as coming before it renames them into place,
// beside the entries of the earlier outputs of the same names; killed
// between two renames, it leaves some names holding new outputs and some
// earlier ones, and each must still count as the tool's own.
TEST_F(OutputRecordTest, EveryOutputOfARunKilledWhilePuttingThemInPlaceIsStillTheTools) {
  struct Case {
    const char* name;
    const char* earlier;  // file written at the output's place first
    const char* staged;   // file of the run's output, relative to it
  };
  for (const Case& c : {Case{"Demo-Setup-1.0.zip", "Demo-Setup-1.0.zip", "Demo-Setup-1.0.zip"},
                        Case{"Demo-v1.0", "Demo-v1.0/app.dat", "Demo-v1.0/app.dat"}}) {
    SCOPED_TRACE(c.name);
    TempDir out;
    writeFile(out.file(c.earlier), "earlier");
    ASSERT_FALSE(recordOutputs(out.path(), {out.file(c.name)}));
    writeFile(out.file(std::string(".run/") + c.staged), "this run's, longer");
    ASSERT_FALSE(recordComingOutputs(out.path(), {{c.name, out.file(std::string(".run/") + c.name)}}));
    EXPECT_TRUE(isRecordedUnchanged(out.path(), c.name)) << "the earlier output, not yet replaced";

    fs::remove_all(out.file(c.name));
    fs::rename(out.file(std::string(".run/") + c.name), out.file(c.name));
    EXPECT_TRUE(isRecordedUnchanged(out.path(), c.name)) << "this run's output, in its place";
  }
}

TEST_F(OutputRecordTest, AnUnreadableRecordLeavesNothingOutButItself) {
  writeFile(at("Demo.zip"), "setup");
  writeFile(at(".quillhaven-outputs.json"), "{\"outputs\": [{\"path\": 3}]");
  auto [files, left] = collect();
  EXPECT_THAT(files, ElementsAre("Demo.zip"));
  EXPECT_EQ(left, 0);
  ASSERT_FALSE(recordOutputs(app.path(), {at("Demo.zip")}));
  EXPECT_EQ(readOutputRecord(app.path()).value().outputs.size(), 1u);
}

}  // namespace
}  // namespace qh::packer::outputs
