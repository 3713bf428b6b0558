// Project validation: messages in order, sentinels by identity, plugin ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "config/errors.h"
#include "config/project_decode.h"
#include "config/project_validate.h"

namespace qh::config {
namespace {

// Decodes short YAML texts and validates them, comparing the one error that comes back word for
// word, then tests the plugin id rule by itself. Validation depends on decoding, so a text that
// does not decode ends the test before validation. The order of the checks is part of what is
// tested: with several faults present, the message shows which one is told first.
TEST(ProjectValidateTest, MessagesInOrderAndSentinelsByIdentity) {
  struct Case {
    std::string yaml;
    std::string message;  // empty: valid
    // Set where the very same error object must come back; null skips that check.
    const Error* sentinel = nullptr;
  };
  // Put in front of the update and publish rows, because a missing source executable is told
  // before either of those, as the second row shows.
  const std::string exe = "source: {executable: a.exe}\n";
  // Words are trimmed and matched in any case, and a blank mode counts as unset. The echo differs:
  // Electron comes back lower-cased, while ' Nightly ' is merely trimmed. Without a provider, an
  // s3 or github block is checked as that provider.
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
    if (c.message.empty()) {
      EXPECT_FALSE(err) << c.yaml << err.message();
      continue;
    }
    ASSERT_TRUE(err) << c.yaml;
    EXPECT_EQ(err.message(), c.message) << c.yaml;
    if (c.sentinel) {
      // Equal text is not enough here: a wrapped copy of the sentinel would fail.
      EXPECT_TRUE(err.sameAs(*c.sentinel)) << "returned unwrapped: " << c.yaml;
    }
  }
}

TEST(ProjectValidateTest, PluginIDs) {
  const std::string lower = " (use a lowercase plugin id like tauri)";
  const std::string simple = " (use a simple plugin id like tauri, not a package name or path)";
  const std::string chars = " (use lowercase letters, numbers, '.', '_' or '-')";
  struct Case {
    std::string id, reason;
  };
  // The literals are escaped: "a\\\\b" holds two backslashes and is told off as a path, while
  // "a\\b" holds one and falls through to the character rule. The é in the last row but one is
  // already lower case, so it too gets past the first check and fails on the character set.
  const std::vector<Case> cases = {
      {"tauri", ""},           {"my-plugin_2.0", ""},
      {"Tauri", lower},        {"\xc3\x89lectron", lower},  // É lower-cases by Unicode rules
      {".hidden", simple},     {"@scope", simple},
      {"scope/pkg", simple},   {"a\\\\b", simple},
      {"c:\\plugins", simple}, {"\\\\server", simple},
      {"a\\b", chars},         {"my plugin", chars},
      {"caf\xc3\xa9", chars},  {"a+b", chars},
  };
  for (const auto& c : cases) {
    Error err = validateAdapterPluginID(c.id);
    if (c.reason.empty()) {
      EXPECT_FALSE(err) << c.id;
    } else {
      // The id is echoed exactly as given, followed by the reason.
      EXPECT_EQ(err.message(), "invalid project config field source.plugin: " + c.id + c.reason);
    }
  }
}

}  // namespace
}  // namespace qh::config
