// Project defaults: every default of an empty document, trimming, provider
// inference, the app id, and the feed file and address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/project_decode.h"
#include "config/project_defaults.h"

namespace qh::config {
namespace {

// Decodes the text and resolves the result, so a test goes through both steps that turn a project
// file into settings. A decode error is recorded with EXPECT, because ASSERT cannot be used in a
// function that returns a value. The empty config then stands in for the document, so the caller
// still gets a usable object, and the mismatches that follow are a result of the first message.
ResolvedConfig resolveYAML(const std::string& text) {
  auto doc = decodeProjectYAML(text);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return resolve(doc.ok() ? *doc : QuillhavenConfig{});
}

using Vec = std::vector<std::string>;

// Skips the decoder and resolves a default-constructed config, so the values checked here come
// from resolve() alone and not from parsing.
TEST(ProjectDefaultsTest, EmptyDocumentResolvesToEveryDefault) {
  ResolvedConfig r = resolve(QuillhavenConfig{});
  // The field name is printed when a row fails, since the compared strings do not say which
  // setting they belong to.
  struct Row {
    const char* field;
    std::string actual, expected;
  };
  const auto& w = r.Package.Windows;
  const auto& m = w.Msix;
  // Sections the document never mentions are still filled in, so callers can read them without
  // checking for presence. The two S3 key variables are the exception in the S3 group: they stay
  // empty here, while region and feed file get values.
  const std::vector<Row> rows = {
      {"Source.Type", r.Source.Type, "native"},
      {"Update", r.Update, "auto"},
      {"Publish.Provider", r.Publish.Provider, ""},
      {"AppID", r.AppID, ""},
      {"Generic.LatestFile", r.Publish.Generic.LatestFile, "latest.yml"},
      {"S3.LatestFile", r.Publish.S3.LatestFile, "latest.yml"},
      {"S3.Region", r.Publish.S3.Region, "auto"},
      {"S3.AccessKeyEnv", r.Publish.S3.AccessKeyEnv, ""},
      {"S3.SecretKeyEnv", r.Publish.S3.SecretKeyEnv, ""},
      {"GitHub.TokenEnv", r.Publish.GitHub.TokenEnv, "GITHUB_TOKEN"},
      {"GitHub.LatestFile", r.Publish.GitHub.LatestFile, "latest.yml"},
      {"Windows.InstallScope", w.InstallScope, "perMachine"},
      {"Msix.Tool", m.Tool, "makeappx"},
      {"Msix.ApplicationID", m.ApplicationID, "App"},
      {"Msix.BackgroundColor", m.BackgroundColor, "transparent"},
      {"Msix.Language", m.Language, "en-us"},
      {"Msix.MinVersion", m.MinVersion, "10.0.19041.0"},
      {"Msix.MaxVersionTested", m.MaxVersionTested, "10.0.19041.0"},
      {"Dmg.CompressionFormat", r.Package.Darwin.Dmg.CompressionFormat, "UDZO"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each default that changed.
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
  EXPECT_FALSE(w.OneClick);
  EXPECT_TRUE(w.AllowChangeInstallationDirectory && w.RunAfterFinish && w.CreateStartMenuShortcut);
  EXPECT_EQ(m.Capabilities, Vec{"runFullTrust"});
  EXPECT_EQ(r.Package.Darwin.Dmg.ImageKeys, Vec{"zlib-level=9"});
  EXPECT_TRUE(r.Package.Darwin.Dmg.AddApplicationsLink);
  // These flags record that the document had the section. They stay false although the Windows and
  // Darwin settings above hold defaults, so a filled value is no sign that the user configured the
  // platform.
  EXPECT_FALSE(r.Package.WindowsConfigured || r.Package.DarwinConfigured);
  EXPECT_FALSE(r.Signing.has_value());
  EXPECT_FALSE(r.Hooks.has_value());
  EXPECT_FALSE(r.Source.Options.has_value());
}

// One document pads most values with blanks, and the expectations sort the fields by treatment:
// trimmed, trimmed and lower-cased, kept as written, or dropped when blank. A field that changes
// group changes what existing project files mean.
TEST(ProjectDefaultsTest, TrimmedAndUnchangedValues) {
  ResolvedConfig r = resolveYAML(R"(
appId: "  com.example.app  "
productName: "  Demo  "
icon: "  icon.ico  "
update: {mode: "  Silent "}
source:
  type: "  NATIVE "
  executable: "  bin/app.exe "
  root: " dist "
  files: [" a/** ", ""]
  options: {}
package:
  name: "  demo  "
  shortDescription: " short "
  packerVersion: " 1.2 "
  targets: [" zip ", "  ", " msix"]
  extraFiles: [{from: " README.md ", to: " docs "}, {from: "  ", to: x}, {from: LICENSE}]
  artifactName: " ${name} "
  icon: " pkg.ico "
  publisher: "  ACME  "
  preservePaths: [" keep "]
  language: " de "
  windows:
    installScope: " perUser "
    msix:
      capabilities: ["  ", " internetClient "]
  darwin:
    dmg: {imageKeys: [" zlib-level=1 "]}
signing:
  windows: {tool: "  ", passwordEnv: ""}
  darwin: {tool: " codesign2 "}
hooks: {beforePack: [" echo hi "]}
)");
  // The single root appId is trimmed once and reaches four places: the package, Windows, the MSIX
  // identity and the macOS bundle ID. No platform section here sets its own.
  EXPECT_EQ(r.Package.AppID, "com.example.app");
  EXPECT_EQ(r.Package.Windows.AppID, "com.example.app");
  EXPECT_EQ(r.Package.Windows.Msix.IdentityName, "com.example.app");
  EXPECT_EQ(r.Package.Darwin.BundleID, "com.example.app");
  EXPECT_EQ(r.ProductName, "Demo");
  // Name follows productName, not package.name, which stays "  demo  " in Package.Name below.
  EXPECT_EQ(r.Name, "Demo");
  EXPECT_EQ(r.Package.Windows.Msix.DisplayName, "Demo");
  EXPECT_EQ(r.Icon, "  icon.ico  ");
  // The mode is trimmed and lower-cased: "  Silent " becomes "silent". The source type "  NATIVE "
  // is handled the same way.
  EXPECT_EQ(r.Update, "silent");
  EXPECT_EQ(r.Source.Type, "native");
  EXPECT_EQ(r.Source.Executable, "bin/app.exe");
  EXPECT_EQ(r.Package.ExecutablePath, "bin/app.exe");
  // source.root becomes the package target, just as source.executable becomes the package's
  // executable path.
  EXPECT_EQ(r.Package.Target, "dist");
  // File patterns stay exactly as written, even the empty one, unlike package targets, where blank
  // entries are removed. The extra parentheses keep the macro from splitting its arguments at the
  // comma inside the braces.
  EXPECT_EQ(r.Source.Files, (Vec{" a/** ", ""}));
  EXPECT_EQ(r.Package.Files, r.Source.Files);
  // An empty options mapping resolves to no options, the same as leaving the key out.
  EXPECT_FALSE(r.Source.Options.has_value());
  EXPECT_EQ(r.Package.Name, "  demo  ");
  EXPECT_EQ(r.Package.ShortDescription, " short ");
  EXPECT_EQ(r.Package.PackerVersion, "1.2");
  // Three entries go in and two come out: " zip " and " msix" are trimmed and the blank one is
  // dropped.
  EXPECT_EQ(r.Package.Targets, (Vec{"zip", "msix"}));
  // The size is asserted because the next lines index the list. The second of the three entries is
  // dropped for its blank "from", even though it has a "to", so LICENSE moves up to index 1.
  ASSERT_EQ(r.Package.ExtraFiles.size(), 2u);
  EXPECT_EQ(r.Package.ExtraFiles[0].From, "README.md");
  EXPECT_EQ(r.Package.ExtraFiles[0].To, "docs");
  EXPECT_EQ(r.Package.ExtraFiles[1].From, "LICENSE");
  EXPECT_EQ(r.Package.ExtraFiles[1].To, "");
  EXPECT_EQ(r.Package.ArtifactName, " ${name} ");
  EXPECT_EQ(r.Package.Icon, " pkg.ico ");
  EXPECT_EQ(r.Package.Publisher, "  ACME  ");
  // The MSIX display name is a trimmed copy of the publisher, while the publisher itself keeps its
  // blanks.
  EXPECT_EQ(r.Package.Windows.Msix.PublisherDisplayName, "ACME");
  EXPECT_EQ(r.Package.PreservePaths, Vec{" keep "});
  EXPECT_EQ(r.Package.Language, " de ");
  EXPECT_EQ(r.Package.Windows.InstallScope, "perUser");
  // A given list replaces the default, so runFullTrust is gone. The blank entry is dropped first.
  EXPECT_EQ(r.Package.Windows.Msix.Capabilities, Vec{"internetClient"});
  EXPECT_EQ(r.Package.Darwin.Dmg.ImageKeys, Vec{" zlib-level=1 "});
  EXPECT_TRUE(r.Package.WindowsConfigured && r.Package.DarwinConfigured);
  ASSERT_TRUE(r.Signing.has_value());
  // The document has a signing section without an "enabled" key, so writing the section is enough
  // to turn signing on.
  EXPECT_TRUE(r.Signing->Enabled);
  EXPECT_EQ(r.Signing->Windows.Tool, "  ");  // blanks are kept, only empty gets the default
  EXPECT_EQ(r.Signing->Windows.PasswordEnv, "QH_SIGN_PFX_PASSWORD");
  EXPECT_EQ(r.Signing->Darwin.Tool, " codesign2 ");
  // These come from defaults, as the darwin section sets only its tool: timestamp and deep are on,
  // hardened runtime is off.
  EXPECT_TRUE(r.Signing->Darwin.Timestamp && r.Signing->Darwin.Deep && !r.Signing->Darwin.HardenedRuntime);
  ASSERT_TRUE(r.Hooks.has_value());
  EXPECT_EQ(r.Hooks->BeforePack, Vec{" echo hi "});
  EXPECT_TRUE(r.Hooks->AfterSign.empty());

  // Signing without sub-sections still fills the tools.
  ResolvedConfig bare = resolveYAML("signing: {enabled: off}\n");
  // The unquoted word off is read as the boolean false, so the section can be present and still
  // disabled.
  ASSERT_TRUE(bare.Signing.has_value());
  EXPECT_FALSE(bare.Signing->Enabled);
  EXPECT_FALSE(bare.Signing->WindowsConfigured);
  EXPECT_EQ(bare.Signing->Windows.Tool, "signtool");
  EXPECT_EQ(bare.Signing->Darwin.Tool, "codesign");
}

TEST(ProjectDefaultsTest, ProviderInferenceAndAppID) {
  struct Case {
    std::string publish;
    std::string provider;
    std::string appID;
  };
  // A known provider wins, after trimming and lower-casing. An unknown one such as ftp counts as
  // absent, and the sections decide in the order cloud, generic, s3, github. With none of them, an
  // app ID alone implies cloud. For the ID, a non-blank cloud.appId beats publish.appId, so a1
  // with c1 gives c1, but a1 with "  " gives a1.
  const std::vector<Case> cases = {
      {"{}", "", ""},
      {"{provider: ' Cloud '}", "cloud", ""},
      {"{provider: ftp, github: {}}", "github", ""},
      {"{provider: ftp}", "", ""},
      {"{appId: ' a1 '}", "cloud", "a1"},
      {"{appId: a1, cloud: {appId: '  '}}", "cloud", "a1"},
      {"{appId: a1, cloud: {appId: c1}}", "cloud", "c1"},
      {"{github: {}, s3: {}, generic: {}}", "generic", ""},
      {"{github: {}, s3: {}}", "s3", ""},
      {"{cloud: {}, generic: {}}", "cloud", ""},
      {"{provider: S3, appId: a1}", "s3", "a1"},
  };
  for (const auto& c : cases) {
    ResolvedConfig r = resolveYAML("publish: " + c.publish + "\n");
    EXPECT_EQ(r.Publish.Provider, c.provider) << c.publish;
    // The resolved ID must agree in three places, whichever key it came from. It is also kept when
    // the provider is not cloud, as the last row shows.
    EXPECT_EQ(r.AppID, c.appID) << c.publish;
    EXPECT_EQ(r.Publish.AppID, c.appID) << c.publish;
    EXPECT_EQ(r.Publish.Cloud.AppID, c.appID) << c.publish;
  }
  // The S3 key variables default only when the section exists.
  ResolvedConfig s3 = resolveYAML("publish: {s3: {}}\n");
  EXPECT_EQ(s3.Publish.S3.AccessKeyEnv, "AWS_ACCESS_KEY_ID");
  EXPECT_EQ(s3.Publish.S3.SecretKeyEnv, "AWS_SECRET_ACCESS_KEY");
  // Both predicates ignore letter case, and the cloud one also ignores surrounding blanks, so they
  // accept a provider as a user may have typed it.
  EXPECT_TRUE(isCloudPublishProvider(" CLOUD "));
  EXPECT_FALSE(isSelfHostedPublishProvider("cloud"));
  EXPECT_TRUE(isSelfHostedPublishProvider("GitHub"));
}

TEST(ProjectDefaultsTest, FeedFileAndAddress) {
  struct Case {
    std::string publish;
    std::string file, url;
  };
  // The file column is the name as configured, with latest.yml for a missing or blank one, and the
  // url column is the address built from it. In the first row the two slashes ending the URL and
  // the two starting the name become a single slash in the address, while the name keeps its own.
  // The address is empty when a part is missing: a blank generic URL, or a GitHub owner without a
  // repo. Cloud has neither a file nor an address here.
  const std::vector<Case> cases = {
      {"{generic: {url: 'https://x.example/feed//', latestFile: '//latest.yml'}}", "//latest.yml",
       "https://x.example/feed/latest.yml"},
      {"{generic: {url: '  '}}", "latest.yml", ""},
      {"{s3: {publicUrl: https://cdn.example, latestFile: beta.yml}}", "beta.yml", "https://cdn.example/beta.yml"},
      {"{github: {owner: o, repo: r, latestFile: '  '}}", "latest.yml",
       "https://github.com/o/r/releases/latest/download/latest.yml"},
      {"{github: {owner: o}}", "latest.yml", ""},
      // A feed in a sub-folder: S3 stores it under the cleaned name, GitHub
      // under its base name, and the generic address keeps the name given.
      {"{s3: {publicUrl: https://cdn.example/, latestFile: feeds/./stable.yml}}", "feeds/./stable.yml",
       "https://cdn.example/feeds/stable.yml"},
      {"{github: {owner: o, repo: r, latestFile: feeds/stable.yml}}", "feeds/stable.yml",
       "https://github.com/o/r/releases/latest/download/stable.yml"},
      {"{generic: {url: 'https://x.example', latestFile: feeds/./stable.yml}}", "feeds/./stable.yml",
       "https://x.example/feeds/./stable.yml"},
      {"{cloud: {}}", "", ""},
  };
  for (const auto& c : cases) {
    ResolvedConfig r = resolveYAML("publish: " + c.publish + "\n");
    EXPECT_EQ(resolvePublishLatestFile(r), c.file) << c.publish;
    EXPECT_EQ(resolvePublishLatestURL(r), c.url) << c.publish;
  }
}

}  // namespace
}  // namespace qh::config
