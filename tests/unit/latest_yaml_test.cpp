// The feed's release id: the one the build holds, else read from the update
// manifest.
#include <gtest/gtest.h>

#include "cmd/publish/latest_yaml.h"
#include "support/temp_dir.h"

namespace qh::cmd {
namespace {

// Each case's folder, configuration and build result. writeOutputs writes
// the three outputs of a build of 1.0.0 (the manifest with the text given),
// names them in the result and sets up a generic feed.
class LatestYamlTest : public ::testing::Test {
 protected:
  void writeOutputs(const std::string& manifest) {
    testing::writeFile(dir.file("out/App-Setup-1.0.0.zip"), "setup");
    testing::writeFile(dir.file("out/App-Update-1.0.0.bin"), "chunks");
    testing::writeFile(dir.file("out/App-Update-1.0.0.manifest.json"), manifest);
    config.Publish.Provider = "generic";
    config.Publish.Generic.URL = "https://dl.example";
    built.SetupPath = dir.file("out/App-Setup-1.0.0.zip");
    built.UpdatePath = dir.file("out/App-Update-1.0.0.bin");
    built.ManifestPath = dir.file("out/App-Update-1.0.0.manifest.json");
  }

  testing::TempDir dir;
  config::ResolvedConfig config;
  packer::BuildResult built;
};

TEST_F(LatestYamlTest, ReleaseIdOfTheManifest) {
  struct Case {
    std::string manifest;
    std::string want;   // the release id, when error is empty
    std::string error;  // the failure's message
  } cases[] = {
      {R"({"releaseId": "  r-1\t", "files": [1, 2]})", "r-1", ""},
      {R"({"RELEASEID": "upper"})", "upper", ""},
      {R"({"files": []})", "", ""},
      {R"({"releaseId": null})", "", ""},
      {R"({"releaseId": 42})", "", "releaseId: expected a string, found number"},
      {R"({"releaseId": {"id": "r-1"}})", "", "releaseId: expected a string, found object"},
      {R"({"releaseId": true})", "", "releaseId: expected a string, found boolean"},
      {R"(["r-1"])", "", "expected an object at the top level, found array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    testing::writeFile(dir.file("m.json"), c.manifest);
    Result<std::string> id = publish::readReleaseIDFromManifest(dir.file("m.json"));
    if (c.error.empty()) {
      ASSERT_TRUE(id.ok()) << id.error().message();
      EXPECT_EQ(*id, c.want);
    } else {
      ASSERT_FALSE(id.ok());
      EXPECT_EQ(id.error().message(), c.error);
    }
  }
}

// A fresh build holds its release id; the manifest it wrote is not parsed
// again for it (here it would not parse), only digested.
TEST_F(LatestYamlTest, ReleaseIdTheBuildHoldsIsTakenWithoutReadingTheManifestBack) {
  writeOutputs("{ not json");
  built.ReleaseID = "r-42";
  auto feed = publish::generateLatestYAML(config, "1.0.0", built, Time::now());
  ASSERT_TRUE(feed.ok()) << feed.error().message();
  ASSERT_TRUE(feed->has_value());
  const std::string text = testing::readFile((*feed)->Path);
  EXPECT_NE(text.find("releaseId: r-42\n"), std::string::npos) << text;
  EXPECT_NE(text.find("sha512: " + *publish::calculateFileSHA512Base64(built.ManifestPath)), std::string::npos) << text;
}

// A digest the build took while writing an artifact is listed as it is;
// an artifact without one is read for it.
TEST_F(LatestYamlTest, DigestsTheBuildTookAreListedAndTheOthersRead) {
  writeOutputs("{}");
  built.SetupSHA512 = "taken-while-written";
  built.ManifestSHA512 = "also-taken";
  auto feed = publish::generateLatestYAML(config, "1.0.0", built, Time::now());
  ASSERT_TRUE(feed.ok()) << feed.error().message();
  ASSERT_TRUE(feed->has_value());
  const publish::LatestYAMLDocument& doc = (*feed)->Document;
  EXPECT_EQ(doc.full.sha512, "taken-while-written");
  EXPECT_EQ(doc.delta.sha512, *publish::calculateFileSHA512Base64(built.UpdatePath));
  EXPECT_EQ(doc.manifest.sha512, "also-taken");
  EXPECT_EQ(doc.full.size, 5);
}

// The build is asked for the digests exactly when the feed is written.
TEST_F(LatestYamlTest, TheBuildTakesTheDigestsOnlyForAFeed) {
  for (const char* provider : {"generic", "cloud"}) {
    SCOPED_TRACE(provider);
    config.Publish.Provider = provider;
    packer::BuildConfig build(config);
    std::optional<publish::GeneratedLatestYAML> feed;
    publish::addLatestYAMLToBuild(build, config, "1.0.0", feed);
    EXPECT_EQ(build.OutputSHA512, std::string(provider) == "generic");
  }
}

}  // namespace
}  // namespace qh::cmd
