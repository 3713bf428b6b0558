// Where the feed goes: its name below the setup artifact's folder, refused
// when it leaves that folder, and the name each provider stores it under.
#include <gtest/gtest.h>

#include "base/strings.h"
#include "cmd/publish/feed_name.h"

namespace qh::cmd::publish {
namespace {

TEST(FeedNameTest, RelativeNamesStayInsideTheSetupFolder) {
  struct Case {
    std::string latestFile;
    std::string want;  // the cleaned name; empty when refused
  } cases[] = {
      {"  ", "latest.yml"},
      {"stable.yml", "stable.yml"},
      {"feeds/stable.yml", "feeds/stable.yml"},
      {"./feeds//stable.yml", "feeds/stable.yml"},
      {"feeds/../latest.yml", "latest.yml"},
      {"../../../escaped-latest.yml", ""},
      {"feeds/../../latest.yml", ""},
      {"..\\latest.yml", ""},
      {"feeds/..", ""},
      {".", ""},
      {"/tmp/latest.yml", ""},
      {"\\\\host\\share\\latest.yml", ""},
      {"C:\\feeds\\latest.yml", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latestFile);
    config::ResolvedConfig s3;
    s3.Publish.Provider = "s3";
    s3.Publish.S3.LatestFile = c.latestFile;
    Result<std::string> name = resolveFeedFileName(s3);
    if (c.want.empty()) {
      ASSERT_FALSE(name.ok()) << *name;
      EXPECT_EQ(name.error().message(),
                "publish.s3.latestFile must name a file inside the setup artifact's folder: \"" +
                    replaceAll(c.latestFile, "\\", "\\\\") + "\"");
    } else {
      ASSERT_TRUE(name.ok()) << name.error().message();
      EXPECT_EQ(*name, c.want);
    }
  }
  // Without a self-hosted provider no feed is written and nothing is refused.
  config::ResolvedConfig cloud;
  cloud.Publish.Provider = "cloud";
  cloud.Publish.S3.LatestFile = "../latest.yml";
  EXPECT_EQ(*resolveFeedFileName(cloud), "latest.yml");
}

TEST(FeedNameTest, OnlyS3KeepsTheSubFolders) {
  EXPECT_EQ(feedUploadName("s3", "feeds/stable.yml"), "feeds/stable.yml");
  EXPECT_EQ(feedUploadName(" S3 ", "feeds/stable.yml"), "feeds/stable.yml");
  EXPECT_EQ(feedUploadName("github", "feeds/stable.yml"), "stable.yml");
  EXPECT_EQ(feedUploadName("generic", "feeds/stable.yml"), "stable.yml");
  EXPECT_EQ(feedUploadName("s3", "latest.yml"), "latest.yml");
}

}  // namespace
}  // namespace qh::cmd::publish
