// A run's outputs written in its own folder and put in place at its end.
#include "packer/outputs/staged_outputs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/format.h"
#include "base/path.h"
#include "packer/outputs/output_record.h"
#include "support/temp_dir.h"

namespace qh::packer::outputs {
namespace {

namespace fs = std::filesystem;
using qh::testing::readFile;
using qh::testing::TempDir;
using qh::testing::writeFile;
using ::testing::UnorderedElementsAre;

std::vector<std::string> recorded(const std::string& dir) {
  std::vector<std::string> names;
  OutputRecord record = readOutputRecord(dir).value();
  for (const RecordedOutput& o : record.outputs) names.push_back(o.entry.path);
  return names;
}

// Everything in dir but the record, by name.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name != kOutputRecordFileName) found.push_back(name);
  }
  return found;
}

TEST(StagedOutputsTest, CommitReplacesTheEarlierOutputsWholeAndRecordsTheNewOnes) {
  TempDir out;
  writeFile(out.file("Demo-Setup-1.0.zip"), "earlier setup");
  writeFile(out.file("Demo-v1.0/old-only.txt"), "earlier folder");
  writeFile(out.file("Demo-Update-1.0.manifest.json"), "earlier manifest");
  writeFile(out.file("feeds/.keep"), "");
  ASSERT_FALSE(recordOutputs(out.path(), {out.file("Demo-Setup-1.0.zip"), out.file("Demo-v1.0")}));
  {
    auto staged = StagedOutputs::create(out.path());
    ASSERT_TRUE(staged.ok()) << staged.error().message();
    const std::string& run = staged->folder();
    EXPECT_EQ(path::dir(run), out.path());
    writeFile(run + "/Demo-Setup-1.0.zip", "new setup");
    writeFile(run + "/Demo-v1.0/package/Demo.exe", "new folder");
    writeFile(run + "/feeds/latest.yml", "new feed");
    writeFile(run + "/Demo-Update-1.0.manifest.json", "new manifest");
    EXPECT_EQ(staged->finalPath(run + "/feeds/latest.yml"), out.file("feeds/latest.yml"));
    staged->add(run + "/Demo-Setup-1.0.zip");
    staged->add(run + "/Demo-v1.0");
    staged->add(run + "/feeds/latest.yml");
    staged->setAside(run + "/Demo-Update-1.0.manifest.json", "aside.json");
    // Nothing is replaced before the commit.
    EXPECT_EQ(readFile(out.file("Demo-Setup-1.0.zip")), "earlier setup");
    ASSERT_FALSE(staged->commit());
  }
  EXPECT_EQ(readFile(out.file("Demo-Setup-1.0.zip")), "new setup");
  EXPECT_FALSE(fs::exists(out.file("Demo-v1.0/old-only.txt")));
  EXPECT_EQ(readFile(out.file("Demo-v1.0/package/Demo.exe")), "new folder");
  EXPECT_EQ(readFile(out.file("feeds/latest.yml")), "new feed");
  EXPECT_EQ(readFile(out.file("aside.json")), "new manifest");
  EXPECT_THAT(names(out.path()), UnorderedElementsAre("Demo-Setup-1.0.zip", "Demo-v1.0", "feeds", "aside.json"));
  EXPECT_THAT(recorded(out.path()), UnorderedElementsAre("Demo-Setup-1.0.zip", "Demo-v1.0", "feeds/latest.yml"));
}

TEST(StagedOutputsTest, NothingChangesUnlessEveryOutputCanTakeItsPlace) {
  TempDir out;
  writeFile(out.file("Demo-Setup-1.0.zip/inside.txt"), "a folder of the user's");
  writeFile(out.file("Demo-Update-1.0.bin"), "earlier update");
  std::optional<std::string> run;
  {
    auto staged = StagedOutputs::create(out.path());
    ASSERT_TRUE(staged.ok()) << staged.error().message();
    run = staged->folder();
    writeFile(*run + "/Demo-Update-1.0.bin", "new update");
    writeFile(*run + "/Demo-Setup-1.0.zip", "new setup");
    staged->add(*run + "/Demo-Update-1.0.bin");
    staged->add(*run + "/Demo-Setup-1.0.zip");
    Error err = staged->commit();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(),
              "refusing to replace the folder " + out.file("Demo-Setup-1.0.zip") + " with the file Demo-Setup-1.0.zip");
  }
  EXPECT_EQ(readFile(out.file("Demo-Update-1.0.bin")), "earlier update");
  EXPECT_FALSE(fs::exists(*run)) << "the run's folder is left";
  EXPECT_FALSE(fs::exists(out.file(kOutputRecordFileName)));
}

TEST(StagedOutputsTest, ErrorsNameTheOutputsByTheirPlacesInTheOutputFolder) {
  TempDir dir;
  for (const std::string& out : {dir.file("out"), std::string(".")}) {
    SCOPED_TRACE(out);
    std::string place = out == "." ? "Demo-Update-1.0.bin" : dir.file("out/Demo-Update-1.0.bin");
    std::filesystem::create_directories(dir.file("out"));
    std::string cwd = fs::current_path();
    if (out == ".") fs::current_path(dir.file("out"));
    {
      auto staged = StagedOutputs::create(out);
      ASSERT_TRUE(staged.ok()) << staged.error().message();
      Error full =
          newError("write " + path::join(staged->folder(), "Demo-Update-1.0.bin") + ": no space left on device");
      Error err = staged->inFinalTerms(errorf("build update package: %w", full));
      EXPECT_EQ(err.message(), "build update package: write " + place + ": no space left on device");
      EXPECT_TRUE(is(err, full));
      Error unrelated = newError("hook afterPack failed");
      EXPECT_TRUE(staged->inFinalTerms(unrelated).sameAs(unrelated));
    }
    fs::current_path(cwd);
  }
}

}  // namespace
}  // namespace qh::packer::outputs
