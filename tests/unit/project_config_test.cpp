// Project configuration: defaults and trimming, provider inference,
// validation messages, format detection, decoding of YAML and JSON, and
// loading from the three kinds of source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/errors.h"
#include "config/project_decode.h"
#include "config/project_defaults.h"
#include "config/project_load.h"
#include "config/project_validate.h"

namespace qh::config {
namespace {

namespace fs = std::filesystem;

// A decoding failure is reported and an empty document resolved in its place, since ASSERT cannot
// be used in a function that returns a value. Nothing is validated here, so tests may resolve
// documents that validation would refuse.
ResolvedConfig resolveYAML(const std::string& text) {
  auto doc = decodeProjectYAML(text);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return resolve(doc.ok() ? *doc : QuillhavenConfig{});
}

using Vec = std::vector<std::string>;

// Resolving does not need a valid document: this one lacks source.executable, which
// validateProjectConfig rejects, and still gets its defaults.
TEST(ProjectDefaultsTest, EmptyDocumentResolvesToEveryDefault) {
  ResolvedConfig r = resolve(QuillhavenConfig{});
  struct Row {
    const char* field;
    std::string actual, expected;
  };
  const auto& w = r.Package.Windows;
  const auto& m = w.Msix;
  // A table lets a failure name its field. Empty expected values matter as much as the others:
  // they show what is left for the user to give.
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
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
  EXPECT_FALSE(w.OneClick);
  EXPECT_TRUE(w.AllowChangeInstallationDirectory && w.RunAfterFinish && w.CreateStartMenuShortcut);
  EXPECT_EQ(m.Capabilities, Vec{"runFullTrust"});
  EXPECT_EQ(r.Package.Darwin.Dmg.ImageKeys, Vec{"zlib-level=9"});
  EXPECT_TRUE(r.Package.Darwin.Dmg.AddApplicationsLink);
  // These flags record whether the section was written, not whether its fields hold values: the
  // Windows fields above are filled and the flag is still false.
  EXPECT_FALSE(r.Package.WindowsConfigured || r.Package.DarwinConfigured);
  // Sections that are absent stay empty optionals, so "not given" can be told from "given with
  // defaults".
  EXPECT_FALSE(r.Signing.has_value());
  EXPECT_FALSE(r.Hooks.has_value());
  EXPECT_FALSE(r.Source.Options.has_value());
}

TEST(ProjectDefaultsTest, TrimmedAndUnchangedValues) {
  // Nearly every value is padded with blanks, because there is no single rule: some fields are
  // trimmed, some are also lower-cased and some are kept exactly as written. The checks below pin
  // down which is which.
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
  // One top-level appId, trimmed, fills the identity of the package and of both platforms when
  // they give none of their own.
  EXPECT_EQ(r.Package.AppID, "com.example.app");
  EXPECT_EQ(r.Package.Windows.AppId, "com.example.app");
  EXPECT_EQ(r.Package.Windows.Msix.IdentityName, "com.example.app");
  EXPECT_EQ(r.Package.Darwin.BundleID, "com.example.app");
  EXPECT_EQ(r.ProductName, "Demo");
  // Name comes from productName. package.name is a separate value and keeps its blanks, as checked
  // further down.
  EXPECT_EQ(r.Name, "Demo");
  EXPECT_EQ(r.Package.Windows.Msix.DisplayName, "Demo");
  // Icon paths are not trimmed, here or in the package section.
  EXPECT_EQ(r.Icon, "  icon.ico  ");
  // The mode is both trimmed and lower-cased: "  Silent " becomes "silent".
  EXPECT_EQ(r.Update, "silent");
  EXPECT_EQ(r.Source.Type, "native");
  EXPECT_EQ(r.Source.Executable, "bin/app.exe");
  // The package section takes its executable and target directory from source.executable and
  // source.root, in their trimmed form.
  EXPECT_EQ(r.Package.ExecutablePath, "bin/app.exe");
  EXPECT_EQ(r.Package.Target, "dist");
  // File patterns are passed on untouched, even the empty entry, and the package gets the same
  // list.
  EXPECT_EQ(r.Source.Files, (Vec{" a/** ", ""}));
  EXPECT_EQ(r.Package.Files, r.Source.Files);
  // An empty options mapping counts as no options at all.
  EXPECT_FALSE(r.Source.Options.has_value());
  EXPECT_EQ(r.Package.Name, "  demo  ");
  EXPECT_EQ(r.Package.ShortDescription, " short ");
  EXPECT_EQ(r.Package.PackerVersion, "1.2");
  // Four entries become two: blank ones are dropped and the rest trimmed.
  EXPECT_EQ(r.Package.Targets, (Vec{"zip", "msix"}));
  // The entry with a blank "from" is dropped although it has a "to". A missing "to" is no reason
  // to drop one; it resolves to an empty string.
  ASSERT_EQ(r.Package.ExtraFiles.size(), 2u);
  EXPECT_EQ(r.Package.ExtraFiles[0].From, "README.md");
  EXPECT_EQ(r.Package.ExtraFiles[0].To, "docs");
  EXPECT_EQ(r.Package.ExtraFiles[1].From, "LICENSE");
  EXPECT_EQ(r.Package.ExtraFiles[1].To, "");
  EXPECT_EQ(r.Package.ArtifactName, " ${name} ");
  EXPECT_EQ(r.Package.Icon, " pkg.ico ");
  EXPECT_EQ(r.Package.Publisher, "  ACME  ");
  // Derived from the publisher and trimmed, while the publisher itself keeps its blanks.
  EXPECT_EQ(r.Package.Windows.Msix.PublisherDisplayName, "ACME");
  EXPECT_EQ(r.Package.PreservePaths, Vec{" keep "});
  EXPECT_EQ(r.Package.Language, " de ");
  EXPECT_EQ(r.Package.Windows.InstallScope, "perUser");
  // A given list replaces the default instead of adding to it: "runFullTrust" is gone, and so is
  // the blank entry.
  EXPECT_EQ(r.Package.Windows.Msix.Capabilities, Vec{"internetClient"});
  // The default "zlib-level=9" is replaced in the same way, but this list is not trimmed.
  EXPECT_EQ(r.Package.Darwin.Dmg.ImageKeys, Vec{" zlib-level=1 "});
  EXPECT_TRUE(r.Package.WindowsConfigured && r.Package.DarwinConfigured);
  ASSERT_TRUE(r.Signing.has_value());
  // Writing the section turns signing on unless "enabled" says otherwise.
  EXPECT_TRUE(r.Signing->Enabled);
  EXPECT_EQ(r.Signing->Windows.Tool, "  ");  // blanks are kept, only empty gets the default
  EXPECT_EQ(r.Signing->Windows.PasswordEnv, "QH_SIGN_PFX_PASSWORD");
  EXPECT_EQ(r.Signing->Darwin.Tool, " codesign2 ");
  // None of the three is in the document, so these are the defaults for a section that names only
  // its tool.
  EXPECT_TRUE(r.Signing->Darwin.Timestamp && r.Signing->Darwin.Deep && !r.Signing->Darwin.HardenedRuntime);
  ASSERT_TRUE(r.Hooks.has_value());
  EXPECT_EQ(r.Hooks->BeforePack, Vec{" echo hi "});
  EXPECT_TRUE(r.Hooks->AfterSign.empty());

  // Signing without sub-sections still fills the tools.
  ResolvedConfig bare = resolveYAML("signing: {enabled: off}\n");
  ASSERT_TRUE(bare.Signing.has_value());
  EXPECT_FALSE(bare.Signing->Enabled);
  // The tool name is filled in although the flag says that no Windows section was written, so a
  // tool name is no sign of one.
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
  // A known provider wins, even beside an appId that would otherwise mean cloud. An unknown one
  // such as "ftp" is passed over and the sections decide, in the order cloud, generic, s3, github;
  // an appId alone gives cloud. A cloud.appId that is not blank beats the one beside it.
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
    // The resolved id is written to three places, which have to agree whichever of the two keys it
    // came from.
    EXPECT_EQ(r.AppID, c.appID) << c.publish;
    EXPECT_EQ(r.Publish.AppID, c.appID) << c.publish;
    EXPECT_EQ(r.Publish.Cloud.AppID, c.appID) << c.publish;
  }
  // The S3 key variables default only when the section exists.
  ResolvedConfig s3 = resolveYAML("publish: {s3: {}}\n");
  EXPECT_EQ(s3.Publish.S3.AccessKeyEnv, "AWS_ACCESS_KEY_ID");
  EXPECT_EQ(s3.Publish.S3.SecretKeyEnv, "AWS_SECRET_ACCESS_KEY");
  // The helpers trim and fold case themselves, so they accept values straight from a document.
  EXPECT_TRUE(isCloudPublishProvider(" CLOUD "));
  EXPECT_FALSE(isSelfHostedPublishProvider("cloud"));
  EXPECT_TRUE(isSelfHostedPublishProvider("GitHub"));
}

TEST(ProjectDefaultsTest, FeedFileAndAddress) {
  struct Case {
    std::string publish;
    std::string file, url;
  };
  // Slashes where the address and the file name meet collapse to one in the URL, while the file
  // name itself is returned as written. A blank file name falls back to latest.yml. Without an
  // address, or without both owner and repo, there is no URL; cloud has neither file nor URL.
  const std::vector<Case> cases = {
      {"{generic: {url: 'https://x.example/feed//', latestFile: '//latest.yml'}}", "//latest.yml",
       "https://x.example/feed/latest.yml"},
      {"{generic: {url: '  '}}", "latest.yml", ""},
      {"{s3: {publicUrl: https://cdn.example, latestFile: beta.yml}}", "beta.yml", "https://cdn.example/beta.yml"},
      {"{github: {owner: o, repo: r, latestFile: '  '}}", "latest.yml",
       "https://github.com/o/r/releases/latest/download/latest.yml"},
      {"{github: {owner: o}}", "latest.yml", ""},
      {"{cloud: {}}", "", ""},
  };
  for (const auto& c : cases) {
    ResolvedConfig r = resolveYAML("publish: " + c.publish + "\n");
    EXPECT_EQ(resolvePublishLatestFile(r), c.file) << c.publish;
    EXPECT_EQ(resolvePublishLatestURL(r), c.url) << c.publish;
  }
}

TEST(ProjectValidateTest, MessagesInOrderAndSentinelsByIdentity) {
  struct Case {
    std::string yaml;
    std::string message;  // empty: valid
    // Null where comparing the text is enough.
    const Error* sentinel = nullptr;
  };
  // Put before the cases that are about other fields: without it each would stop at the missing
  // executable.
  const std::string exe = "source: {executable: a.exe}\n";
  // The first fault found is the one reported: the second case has three and names only the
  // executable. A bad source type is quoted in lower case, a bad update mode only trimmed.
  // Publishing is optional, so an empty section passes; an unknown provider fails unless a section
  // shows which one is meant. For s3 the missing fields are named in the order publicUrl,
  // endpoint, bucket.
  const std::vector<Case> cases = {
      {"", ErrMissingSourceExecutable.message(), &ErrMissingSourceExecutable},
      {"update: {mode: bogus}\npublish: {provider: ftp}\n", ErrMissingSourceExecutable.message(),
       &ErrMissingSourceExecutable},
      {"source: {type: ' NATIVE ', executable: a.exe}\n", ""},
      {"source: {type: ' Adapter '}\n", ErrMissingSourcePlugin.message(), &ErrMissingSourcePlugin},
      {"source: {type: ' Adapter ', plugin: ' tauri '}\n", ""},
      {"source: {type: Electron, executable: a.exe}\n",
       "invalid project config field source.type: electron (supported: native/adapter)"},
      {exe + "update: {mode: ' SILENT '}\n", ""},
      {exe + "update: {mode: '  '}\n", ""},
      {exe + "update: {mode: ' Nightly '}\n",
       "invalid project config field update.mode: Nightly (supported: auto/silent/manual)"},
      {exe + "publish: {}\n", ""},
      {exe + "publish: {unknown: 1}\n", ""},
      {exe + "publish: {provider: ftp}\n",
       "invalid project config field publish.provider: supported values are cloud/generic/s3/github"},
      {exe + "publish: {provider: ftp, github: {owner: o, repo: r}}\n", ""},
      {exe + "publish: {appId: a1}\n", ""},
      {exe + "publish: {provider: s3}\n", "project config is missing required field: publish.s3.publicUrl"},
      {exe + "publish: {s3: {publicUrl: u}}\n", "project config is missing required field: publish.s3.endpoint"},
      {exe + "publish: {s3: {publicUrl: u, endpoint: e}}\n",
       "project config is missing required field: publish.s3.bucket"},
      {exe + "publish: {s3: {publicUrl: u, endpoint: e, bucket: b}}\n", ""},
      {exe + "publish: {github: {repo: r}}\n", "project config is missing required field: publish.github.owner"},
      {exe + "publish: {github: {owner: o}}\n", "project config is missing required field: publish.github.repo"},
      {exe + "publish: {provider: generic}\n", "project config is missing required field: publish.generic.url"},
      {exe + "publish: {provider: cloud}\n", ""},
  };
  for (const auto& c : cases) {
    auto doc = decodeProjectYAML(c.yaml);
    ASSERT_TRUE(doc.ok()) << c.yaml << doc.error().message();
    Error err = validateProjectConfig(*doc);
    // Valid documents end here, since an empty Error has no message to compare.
    if (c.message.empty()) {
      EXPECT_FALSE(err) << c.yaml << err.message();
      continue;
    }
    ASSERT_TRUE(err) << c.yaml;
    EXPECT_EQ(err.message(), c.message) << c.yaml;
    // Equal text is not enough here: callers can compare with the sentinel itself, which a wrapped
    // copy would break.
    if (c.sentinel) EXPECT_TRUE(err.sameAs(*c.sentinel)) << "returned unwrapped: " << c.yaml;
  }
}

TEST(ProjectValidateTest, PluginIDs) {
  // Three reasons, checked in this order: upper case, then the shapes of package names and paths,
  // then single characters that are not allowed.
  const std::string lower = " (use a lowercase plugin id like tauri)";
  const std::string simple = " (use a simple plugin id like tauri, not a package name or path)";
  const std::string chars = " (use lowercase letters, numbers, '.', '_' or '-')";
  struct Case {
    std::string id, reason;
  };
  // In the strings themselves "a\\\\b" holds two backslashes and counts as a path, while "a\\b"
  // holds one and fails only on its characters. "caf\xc3\xa9" is lower case already, so it passes
  // the first check and fails the last.
  const std::vector<Case> cases = {
      {"tauri", ""},
      {"my-plugin_2.0", ""},
      {"Tauri", lower},
      {"\xc3\x89lectron", lower},  // É lower-cases by Unicode rules
      {".hidden", simple},
      {"@scope", simple},
      {"scope/pkg", simple},
      {"a\\\\b", simple},
      {"c:\\plugins", simple},
      {"\\\\server", simple},
      {"a\\b", chars},
      {"my plugin", chars},
      {"caf\xc3\xa9", chars},
      {"a+b", chars},
  };
  for (const auto& c : cases) {
    Error err = validateAdapterPluginID(c.id);
    if (c.reason.empty()) {
      EXPECT_FALSE(err) << c.id;
    } else {
      EXPECT_EQ(err.message(), "invalid project config field source.plugin: " + c.id + c.reason);
    }
  }
}

TEST(ProjectSourceTest, FormatDetection) {
  struct Case {
    std::string path, bytes, format;
  };
  // A known extension decides whatever the content is, in any case and with blanks after it.
  // Otherwise a first character of "{" or "[" after white space means JSON, and anything else
  // YAML, even nothing. The extension is that of the last path component, with "/" and "\" both as
  // separators: "dir.yaml\cfg" has none.
  const std::vector<Case> cases = {
      {"cfg.yaml", "{\"a\": 1}", "yaml"},
      {"cfg.YML", "", "yaml"},
      {"cfg.JSON", "a: 1", "json"},
      {"cfg.json ", "a: 1", "json"},
      {"cfg.txt", "  \n [1]", "json"},
      {"cfg", " \t{", "json"},
      {"cfg", "a: {}", "yaml"},
      {"-", "", "yaml"},
      {"dir.json/cfg", "a: 1", "yaml"},
      {"dir.yaml\\cfg", "{}", "json"},
  };
  for (const auto& c : cases) EXPECT_EQ(detectProjectConfigFormat(c.path, c.bytes), c.format) << c.path;
}

TEST(ProjectDecodeTest, YamlKeysExactJsonKeysFolded) {
  // A key in other letter case is an unknown key in YAML and is passed over without an error, so
  // PUBLISH leaves no publish section.
  auto yaml = decodeProjectYAML("ProductName: Other\nproductName: Demo\nPUBLISH: {provider: s3}\n");
  ASSERT_TRUE(yaml.ok());
  EXPECT_EQ(yaml->ProductName.value_or(""), "Demo");
  EXPECT_FALSE(yaml->Publish.has_value());

  // Folding applies at each level, to "PROVIDER" inside "Publish" as well. Unknown members such as
  // "extra" are ignored here too.
  auto json = decodeProjectJSON(R"({"PRODUCTNAME": "Folded", "Publish": {"PROVIDER": "s3"}, "extra": [1]})");
  ASSERT_TRUE(json.ok()) << json.error().message();
  EXPECT_EQ(json->ProductName.value_or(""), "Folded");
  ASSERT_TRUE(json->Publish.has_value());
  EXPECT_EQ(json->Publish->Provider.value_or(""), "s3");

  // When both spellings are there the exact one is taken, although the folded one stands first.
  auto exactFirst = decodeProjectJSON(R"({"ProductName": "Folded", "productName": "Exact"})");
  ASSERT_TRUE(exactFirst.ok());
  EXPECT_EQ(exactFirst->ProductName.value_or(""), "Exact");
}

TEST(ProjectDecodeTest, YamlScalarsKeepTheirSpelling) {
  auto doc = decodeProjectYAML(R"(
appId: 0123
package:
  packerVersion: 1.10
  name: 1e3
  targets: [007, true, ~]
  windows:
    oneClick: yes
    runAfterFinish: Off
    allowChangeInstallationDirectory: N
    createStartMenuShortcut: TRUE
    appId: ''
signing:
  windows: ~
icon: null
productName:
)");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // Text fields keep the characters as written: read as numbers, 0123 would lose its zero and 1.10
  // would become 1.1.
  EXPECT_EQ(doc->AppID.value_or(""), "0123");
  EXPECT_EQ(doc->Package.PackerVersion.value_or(""), "1.10");
  EXPECT_EQ(doc->Package.Name, "1e3");
  // A null inside a list keeps its place as an empty string, unlike a null field, which is absent.
  EXPECT_EQ(doc->Package.Targets.value_or(Vec{}), (Vec{"007", "true", ""}));
  const auto& w = *doc->Package.Windows;
  // Boolean fields accept yes/no, on/off and single letters in any of the cases used here. The
  // optional tells a written false from a field left out.
  EXPECT_EQ(w.OneClick, std::optional<bool>(true));
  EXPECT_EQ(w.RunAfterFinish, std::optional<bool>(false));
  EXPECT_EQ(w.AllowChangeInstallationDirectory, std::optional<bool>(false));
  EXPECT_EQ(w.CreateStartMenuShortcut, std::optional<bool>(true));
  EXPECT_FALSE(w.AppID.has_value());  // empty counts as absent
  ASSERT_TRUE(doc->Signing.has_value());
  EXPECT_FALSE(doc->Signing->Windows.has_value());  // null counts as absent
  EXPECT_FALSE(doc->Icon.has_value());
  // A key with nothing after it is null in YAML.
  EXPECT_FALSE(doc->ProductName.has_value());
}

TEST(ProjectDecodeTest, AnchorsAndMergeKeys) {
  auto doc = decodeProjectYAML(R"(
x-base: &base {owner: acme, repo: app}
publish:
  github:
    <<: *base
    repo: other
)");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // The owner comes from the merged mapping, and the section's own repo beats the merged one. The
  // anchor sits under a key the configuration does not know, which is ignored but still usable as
  // a source.
  EXPECT_EQ(doc->Publish->GitHub->Owner.value_or(""), "acme");
  EXPECT_EQ(doc->Publish->GitHub->Repo.value_or(""), "other");

  // A repeated key is refused instead of one of the values winning silently; the message gives
  // both lines.
  auto dup = decodeProjectYAML("appId: a\nappId: b\n");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(), "line 2: mapping key \"appId\" already defined at line 1");
}

TEST(ProjectDecodeTest, WrongKindsAreErrors) {
  struct Case {
    std::string text;
    // Selects the decoder.
    bool json;
    std::string message;
  };
  // YAML messages start with a line and speak of text, lists and mappings; JSON ones have no line
  // and use the names of JSON types. Both give the full path of the field, with "entry" for an
  // element of a list.
  const std::vector<Case> cases = {
      {"productName: [a]\n", false, "line 1: productName: expected text, found a list"},
      {"publish: yes\n", false, "line 1: publish: expected a mapping, found text"},
      {"package:\n  targets: zip\n", false, "line 2: package.targets: expected a list, found text"},
      {"package: {targets: [[a]]}\n", false, "line 1: package.targets entry: expected text, found a list"},
      {"signing: {enabled: maybe}\n", false,
       "line 1: signing.enabled: expected a boolean (true/false, yes/no, on/off)"},
      {"[1, 2]\n", false, "line 1: expected a mapping at the top level, found a list"},
      {"source: {options: [1]}\n", false, "line 1: source.options: expected a mapping, found a list"},
      {R"({"productName": 5})", true, "productName: expected a string, found number"},
      {R"({"signing": {"enabled": "yes"}})", true, "signing.enabled: expected a boolean, found string"},
      {R"({"package": {"targets": "zip"}})", true, "package.targets: expected an array, found string"},
      {R"({"package": {"extraFiles": [{"from": 1}]}})", true, "package.extraFiles entry.from: expected a string, found number"},
      {R"([1])", true, "expected an object at the top level, found array"},
  };
  for (const auto& c : cases) {
    auto doc = c.json ? decodeProjectJSON(c.text) : decodeProjectYAML(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().message(), c.message);
  }
  // JSON null is absent, like YAML null.
  auto nulls = decodeProjectJSON(R"({"productName": null, "publish": null, "package": null})");
  ASSERT_TRUE(nulls.ok()) << nulls.error().message();
  EXPECT_FALSE(nulls->ProductName || nulls->Publish);
}

TEST(ProjectDecodeTest, OptionsKeepFreeFormValues) {
  auto json = decodeProjectJSON(R"({"source": {"options": {"big": 12345678901234567891, "neg": -9007199254740993,
      "f": 0.25, "nested": {"list": [1, "two", null, false]}}}})");
  ASSERT_TRUE(json.ok()) << json.error().message();
  ResolvedConfig r = resolve(*json);
  ASSERT_TRUE(r.Source.Options.has_value());
  const nlohmann::json& o = r.Source.Options->json();
  // Above the largest signed 64-bit integer, 9223372036854775807, but within the unsigned range,
  // so it has to be kept as unsigned.
  EXPECT_EQ(o["big"].get<uint64_t>(), 12345678901234567891ull);
  // Its size is 2^53 + 1, which a double cannot hold, so passing through floating point would
  // change the last digit.
  EXPECT_EQ(o["neg"].get<int64_t>(), -9007199254740993ll);
  EXPECT_EQ(o["nested"]["list"], nlohmann::json::parse(R"([1, "two", null, false])"));

  // Free-form YAML values get their types from their spelling, since no field says what is
  // expected. Here "yes" stays text, though a boolean field would take it as true, and quotes keep
  // "42" a string.
  auto yaml = decodeProjectYAML(
      "source:\n  options:\n    keepWorkspace: true\n    port: 8080\n    big: 12345678901234567891\n"
      "    ratio: 1.5\n    word: yes\n    quoted: \"42\"\n    none: ~\n    list: [a, 2]\n    deep: {k: v}\n");
  ASSERT_TRUE(yaml.ok()) << yaml.error().message();
  ResolvedConfig y = resolve(*yaml);
  EXPECT_EQ(y.Source.Options->json(),
            nlohmann::json::parse(R"({"keepWorkspace": true, "port": 8080, "big": 12345678901234567891,
                "ratio": 1.5, "word": "yes", "quoted": "42", "none": null, "list": ["a", 2], "deep": {"k": "v"}})"));
  // The resolved mapping is a copy of its own.
  QuillhavenConfig doc = *yaml;
  ResolvedConfig copy = resolve(doc);
  // The document is changed after resolving; a shared mapping would show the 1 in the copy.
  doc.Source->Options->json()["port"] = 1;
  EXPECT_EQ(copy.Source.Options->json()["port"], 8080);
}

// Each test runs inside a fresh directory of its own, so that relative paths and the default file
// name resolve there. The working directory belongs to the whole process, so tests of this class
// cannot share one process in parallel.
class ProjectLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable buffer that outlives the call.
    std::string pattern = (fs::temp_directory_path() / "qh-load-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Saved before the change of directory, as TearDown needs it to get back.
    previous_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Leave the directory before removing it, or the process would be left in one that no longer
    // exists.
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    fs::remove_all(dir_);
  }
  // The stream is a temporary, so the file is flushed and closed by the end of the statement and
  // can be loaded straight away. An existing file is overwritten.
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  fs::path dir_;
  std::string previous_;
};

TEST_F(ProjectLoadTest, SourcesAndTheirMessages) {
  // The first member is the path and the second the text of standard input, if there is any. An
  // empty path means quillhaven.yaml in the working directory.
  auto missing = loadProjectConfigFromSource({"", std::nullopt});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "project config file not found: quillhaven.yaml");
  // The message names the file, so callers recognise the condition by its sentinel and not by the
  // text.
  EXPECT_TRUE(is(missing.error(), ErrProjectConfigNotFound));

  auto named = loadProjectConfigFromSource({"  other.yaml  ", std::nullopt});
  EXPECT_EQ(named.error().message(), "project config file not found: other.yaml");

  // Text that is all white space and no text at all are told apart: the first is an empty
  // configuration, the second means that standard input could not be had. The path "-" is trimmed
  // like any other.
  auto blank = loadProjectConfigFromSource({"-", std::string(" \n\t\r\n")});
  EXPECT_EQ(blank.error().message(), "failed to read project config from stdin (--config -): config is empty");
  auto absent = loadProjectConfigFromSource({" - ", std::nullopt});
  EXPECT_EQ(absent.error().message(), "failed to read project config from stdin (--config -): stdin data is unavailable");

  // Standard input holding JSON is read as JSON (member names folded).
  std::string jsonText = R"({"Source": {"Executable": "app.exe"}, "ProductName": "Demo"})";
  auto stdinJSON = loadProjectConfigFromSource({"-", jsonText});
  ASSERT_TRUE(stdinJSON.ok()) << stdinJSON.error().message();
  EXPECT_EQ(stdinJSON->ProductName, "Demo");
  // The same bytes in a .yaml file are YAML, where the keys do not match.
  write("same.yaml", jsonText);
  auto asYAML = loadProjectConfigFromSource({"same.yaml", std::nullopt});
  ASSERT_FALSE(asYAML.ok());
  // The unmatched keys are no error in themselves; the executable is simply missing.
  EXPECT_TRUE(asYAML.error().sameAs(ErrMissingSourceExecutable));

  // An empty file is read as an empty document and fails in validation, unlike empty standard
  // input, which is refused before that.
  write("quillhaven.yaml", "");
  auto empty = loadProjectConfigFromSource({"", std::nullopt});
  EXPECT_TRUE(empty.error().sameAs(ErrMissingSourceExecutable));

  write("quillhaven.yaml", "source:\n  executable: app.exe\npackage:\n  packerVersion: 1.10\n");
  auto ok = loadProjectConfigFromSource({"", std::nullopt});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Package.PackerVersion, "1.10");
  EXPECT_EQ(ok->AppID, "");

  write("broken.json", "{\"source\": ");
  auto broken = loadProjectConfigFromSource({"broken.json", std::nullopt});
  ASSERT_FALSE(broken.ok());
  // Only the start is compared, since the rest is the parser's own text. rfind with position 0
  // looks for a prefix.
  EXPECT_EQ(broken.error().message().rfind("failed to parse project config file broken.json: ", 0), 0u)
      << broken.error().message();
  write("typed.json", R"({"source": {"executable": 1}})");
  auto typed = loadProjectConfigFromSource({"typed.json", std::nullopt});
  // Errors of decoding get the same prefix as errors of syntax, with the field's path after it.
  EXPECT_EQ(typed.error().message(),
            "failed to parse project config file typed.json: source.executable: expected a string, found number");

  // The path exists, so this is a failure to read and not a missing file.
  fs::create_directory(dir_ / "folder.yaml");
  auto folder = loadProjectConfigFromSource({"folder.yaml", std::nullopt});
  EXPECT_EQ(folder.error().message().rfind("failed to read project config file folder.yaml: ", 0), 0u)
      << folder.error().message();
}

TEST_F(ProjectLoadTest, HostileFilesEndInAClearError) {
  std::string deepJSON = R"({"source": {"executable": "app.exe", "options": {"k": )";
  // The brackets are never closed. The depth limit has to stop the parser on the way down; one
  // that recursed freely could run out of stack first.
  for (int i = 0; i < 55'000; i++) deepJSON += "[";
  std::string deepYAML = "source:\n  executable: app.exe\n  options:\n    k: " + std::string(55'000, '[');
  struct Case {
    std::string file;
    std::string text;
    // The column follows from the limit: the text before the brackets is 54 characters and opens
    // three objects, so bracket 510 opens level 513, at column 54 + 510 = 564.
    std::string error;
  } cases[] = {
      {"deep.json", deepJSON, "failed to parse project config file deep.json: JSON nests deeper than 512 levels "
                              "at line 1, column 564"},
      {"deep.yaml", deepYAML, "failed to parse project config file deep.yaml: yaml: line 4: document nests deeper than "
                              "512 levels"},
  };
  for (const Case& c : cases) {
    write(c.file, c.text);
    auto loaded = loadProjectConfigFromSource({c.file, std::nullopt});
    ASSERT_FALSE(loaded.ok()) << c.file;
    EXPECT_EQ(loaded.error().message(), c.error);
  }

  // An integer too long for any number type stays the text it is.
  std::string digits(30'000, '7');
  write("digits.yaml", "source:\n  executable: app.exe\n  options:\n    n: " + digits + "\n    i: -42\n");
  auto loaded = loadProjectConfigFromSource({"digits.yaml", std::nullopt});
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  // Beside the long digits kept as a string, -42 is still a number, so the fallback applies only
  // to values that do not fit.
  EXPECT_EQ(loaded->Source.Options->json(), (nlohmann::json{{"n", digits}, {"i", -42}}));
}

}  // namespace
}  // namespace qh::config
