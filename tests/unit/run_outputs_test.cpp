// The outputs of one run on the record, and what a record that cannot be
// written does to them.
#include "packer/outputs/run_outputs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "packer/outputs/output_record.h"
#include "support/temp_dir.h"

namespace qh::packer::outputs {
namespace {

namespace fs = std::filesystem;
using qh::testing::TempDir;
using qh::testing::writeFile;

// Reads the record from disk on every call and keeps its order. The names come back relative to
// dir, although outputs are added by their full path.
std::vector<std::string> recorded(const std::string& dir) {
  std::vector<std::string> names;
  OutputRecord record = readOutputRecord(dir).value();
  for (const RecordedOutput& o : record.outputs) names.push_back(o.entry.path);
  return names;
}

TEST(RunOutputsTest, EveryOutputOfTheRunGoesWhenTheRecordCannotBeWritten) {
  TempDir out;
  writeFile(out.file("Demo-Update-1.0.bin"), "update");
  writeFile(out.file("Demo-Update-1.0.manifest.json"), "{}");
  // Never passed to add, so it must survive the clean-up although it lies in the same folder.
  writeFile(out.file("Demo.exe"), "the user's");
  RunOutputs outputs(out.path());
  // An Error is true when it holds a failure, so ASSERT_FALSE here means that add succeeded.
  ASSERT_FALSE(outputs.add({out.file("Demo-Update-1.0.bin"), out.file("Demo-Update-1.0.manifest.json")}));
  EXPECT_EQ(recorded(out.path()), (std::vector<std::string>{"Demo-Update-1.0.bin", "Demo-Update-1.0.manifest.json"}));

  // A folder in the record's place: it is no record, and the new record
  // cannot take its name.
  writeFile(out.file("Demo-v1.0/package/Demo.exe"), "setup");
  fs::remove(out.file(kOutputRecordFileName));
  // Writing a file below the record's name turns that name into a folder, which is why the real
  // record had to be removed first.
  writeFile(out.file(std::string(kOutputRecordFileName) + "/blocker"), "");
  // Only the new folder is passed, yet the failure also takes the two files of the first add: the
  // removal covers the whole run, not just the call that failed.
  Error err = outputs.add({out.file("Demo-v1.0")});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "failed to record the outputs: " + out.file(kOutputRecordFileName) + " is a directory, not a regular file");
  for (const char* gone : {"Demo-Update-1.0.bin", "Demo-Update-1.0.manifest.json", "Demo-v1.0"}) {
    EXPECT_FALSE(fs::exists(out.file(gone))) << gone;
  }
  EXPECT_TRUE(fs::exists(out.file("Demo.exe")));
}

TEST(RunOutputsTest, RemovedOutputsLeaveTheRecord) {
  TempDir out;
  writeFile(out.file("earlier.zip"), "an earlier run's");
  // Recorded without going through the RunOutputs object below, so it counts as another run's
  // output.
  ASSERT_FALSE(recordOutputs(out.path(), {out.file("earlier.zip")}));
  writeFile(out.file("Demo-Setup-1.0.zip"), "setup");
  RunOutputs outputs(out.path());
  ASSERT_FALSE(outputs.add({out.file("Demo-Setup-1.0.zip")}));
  EXPECT_EQ(recorded(out.path()), (std::vector<std::string>{"earlier.zip", "Demo-Setup-1.0.zip"}));
  // Takes away both the file and its entry, but only for what this object added; the entry for
  // earlier.zip stays.
  outputs.removeAll();
  EXPECT_FALSE(fs::exists(out.file("Demo-Setup-1.0.zip")));
  EXPECT_EQ(recorded(out.path()), std::vector<std::string>{"earlier.zip"});
}

}  // namespace
}  // namespace qh::packer::outputs
