// app.dat: exact bytes of the document for the build's typical projects.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "config/project_defaults.h"
#include "packer/release/app_metadata.h"
#include "support/packer_project.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

using testing::SampleProject;

std::string writeFor(SampleProject& project, const std::string& releaseID = "") {
  auto written = generateBuildAppMetadata(project.build, project.dir.file("meta"), "package/App.exe", releaseID);
  EXPECT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(*written, project.dir.file("meta/app.dat"));
  return qh::testing::readFile(project.dir.file("meta/app.dat"));
}

// Without any ID set, the members appId, bundleId, cloud and releaseId are left out instead of
// being written empty, and the update mode comes out as auto. The text ends at the closing brace,
// with no newline.
TEST(GenerateBuildAppMetadata, ProjectWithoutAnyAppID) {
  SampleProject project;
  EXPECT_EQ(writeFor(project),
            "{\n"
            "  \"schemaVersion\": 2,\n"
            "  \"name\": \"Demo\",\n"
            "  \"productName\": \"Demo\",\n"
            "  \"version\": \"1.2.3\",\n"
            "  \"executable\": \"package/App.exe\",\n"
            "  \"update\": {\n"
            "    \"mode\": \"auto\"\n"
            "  }\n"
            "}");
}

// One value feeds two members: trimmed from " A " to "A", it is written as appId and again inside
// cloud.
TEST(GenerateBuildAppMetadata, TopLevelAppIdAlsoNamesTheCloudApp) {
  SampleProject project;
  project.resolved.Package.AppID = " A ";
  std::string text = writeFor(project);
  EXPECT_NE(text.find("  \"appId\": \"A\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"cloud\": {\n    \"appId\": \"A\"\n  },\n"), std::string::npos) << text;
}

// Fills the optional members together, which fixes their order in the document and shows which
// source wins where several could supply a value.
TEST(GenerateBuildAppMetadata, HostedServiceProjectWithEveryMember) {
  SampleProject project;
  config::ResolvedConfig& r = project.resolved;
  // Three IDs compete: the Windows one, "W", becomes appId, the top-level "H" goes into cloud, and
  // Package.AppID appears nowhere.
  r.AppID = "H";
  r.ProductName = " Demo & Co <Pro> ";
  r.Package.Windows.AppID = "W";
  r.Package.AppID = "ignored";
  r.Package.Darwin.BundleID = "com.demo";
  r.Package.Language = "de-DE";
  r.Package.PreservePaths = {"data/", "logs"};
  r.Publish.Provider = "cloud";
  // Mixed case and a trailing blank: the document has to hold "silent".
  r.Update = "Silent ";
  EXPECT_EQ(writeFor(project, " sha256:abc "),
            "{\n"
            "  \"schemaVersion\": 2,\n"
            "  \"name\": \"Demo \\u0026 Co \\u003cPro\\u003e\",\n"
            "  \"productName\": \"Demo \\u0026 Co \\u003cPro\\u003e\",\n"
            "  \"appId\": \"W\",\n"
            "  \"bundleId\": \"com.demo\",\n"
            "  \"language\": \"de-DE\",\n"
            "  \"version\": \"1.2.3\",\n"
            "  \"releaseId\": \"sha256:abc\",\n"
            "  \"executable\": \"package/App.exe\",\n"
            "  \"cloud\": {\n"
            "    \"appId\": \"H\"\n"
            "  },\n"
            "  \"update\": {\n"
            "    \"mode\": \"silent\",\n"
            "    \"preservePaths\": [\n"
            "      \"data/\",\n"
            "      \"logs\"\n"
            "    ]\n"
            "  }\n"
            "}");
}

// With GitHub as provider the update member gains the provider, trimmed but with its letter case
// kept, and the feed's url.
TEST(GenerateBuildAppMetadata, GitHubProviderNamesTheFeed) {
  SampleProject project;
  config::ResolvedConfig& r = project.resolved;
  r.Publish.Provider = " GitHub ";
  r.Publish.GitHub.Owner = "me";
  r.Publish.GitHub.Repo = "demo";
  r.Publish.GitHub.LatestFile = "latest.yml";
  std::string text = writeFor(project);
  // Cut from the update member to the end, so a change in the members before it does not fail this
  // test.
  std::string update = text.substr(text.find("  \"update\""));
  EXPECT_EQ(update,
            "  \"update\": {\n"
            "    \"provider\": \"GitHub\",\n"
            "    \"url\": \"" +
                config::resolvePublishLatestURL(r) +
                "\",\n"
                "    \"mode\": \"auto\"\n"
                "  }\n"
                "}");
  // The expected text above takes its URL from this same resolver, so the URL's content needs a
  // check of its own.
  EXPECT_NE(config::resolvePublishLatestURL(r).find("github.com/me/demo"), std::string::npos);
}

// Calls the generator directly with its options. The name is trimmed and also replaces the blank
// product name, while the version and the arguments keep their blanks; the unknown mode "weird"
// becomes auto.
TEST(GenerateAppMetadata, ArgsAndUntrimmedTexts) {
  qh::testing::TempDir dir;
  AppMetadataOptions options;
  // The test creates neither a nor b, so the generator has to make both levels.
  options.Dir = dir.file("a/b");
  options.Name = " N ";
  options.ProductName = " ";
  options.Version = " 1.0 ";
  options.UpdateMode = "weird";
  options.Args = {"--flag", " x "};
  auto path = generateAppMetadata(options);
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(qh::testing::readFile(*path),
            "{\n  \"schemaVersion\": 2,\n  \"name\": \"N\",\n  \"productName\": \"N\",\n  \"version\": \" 1.0 \",\n"
            "  \"args\": [\n    \"--flag\",\n    \" x \"\n  ],\n  \"update\": {\n    \"mode\": \"auto\"\n  }\n}");
  struct stat info;
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Hosted, missing and unknown providers all give an empty string; the self-hosted ones give their
// trimmed name, as " s3 " gives "s3".
TEST(ResolveMetadataUpdateProvider, OnlySelfHostedProviders) {
  SampleProject project;
  for (auto [provider, expected] : std::vector<std::pair<std::string, std::string>>{
           {"cloud", ""}, {"", ""}, {"ftp", ""}, {" s3 ", "s3"}, {"generic", "generic"}, {"github", "github"}}) {
    project.resolved.Publish.Provider = provider;
    EXPECT_EQ(resolveMetadataUpdateProvider(project.build), expected) << provider;
  }
}

}  // namespace
}  // namespace qh::packer
