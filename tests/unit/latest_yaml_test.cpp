// The feed's release id, read from the update manifest.
#include <gtest/gtest.h>

#include "cmd/publish/latest_yaml.h"
#include "support/temp_dir.h"

namespace qh::cmd {
namespace {

TEST(LatestYamlTest, ReleaseIdOfTheManifest) {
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
  testing::TempDir dir;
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

}  // namespace
}  // namespace qh::cmd
