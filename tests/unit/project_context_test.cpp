// The adapter plugin context projected from a resolved project.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin/project_context.h"
#include "support/adapter_project.h"

namespace qh::plugin {
namespace {

using nlohmann::json;
using qh::testing::loadProject;

// Opening lines shared by each project text below. It ends in a newline, so a caller can append
// more top-level keys, as in std::string(kAdapter) + "signing: {}\n"; the std::string wrap is
// needed because a pointer and a literal cannot be added.
const char* kAdapter = "source: {type: adapter, plugin: demo}\n";

// Compares the whole projected JSON, so a key that should have been left out fails a row just as a
// missing one does. Object key order does not matter to the comparison, but array order does.
TEST(AdapterContextTest, ProjectionTable) {
  struct Row {
    const char* name;
    std::string yaml;
    // A braced list becomes an object only when each element is itself a two-element list that
    // starts with a string; otherwise it becomes an array. So {"zip"} is an array, while {{"mode",
    // "auto"}} is an object.
    json expected;
  };
  // Relative paths are joined to the base and absolute ones only normalised: assets/app.ico gives
  // /base/assets/app.ico, and /abs/../img/app.ico gives /img/app.ico. An extraFiles entry with a
  // blank from is dropped even when it has a to, so three entries become two. Hook commands keep
  // their outer spaces, unlike the trimmed texts. With no provider written, the one publish
  // section present decides it. MSIX values that differ from the defaults only in case or outer
  // spaces, such as EN-US, still count as defaults.
  const Row rows[] = {
      {"minimal project: only the update mode", kAdapter, {{"update", {{"mode", "auto"}}}}},
      {"trimmed texts, blanks left out, path rule",
       std::string(kAdapter) + R"(appId: "  com.example.app  "
productName: " Demo "
icon: assets/app.ico
update: {mode: " Silent "}
package:
  name: "   "
  shortDescription: " short "
  icon: /abs/../img/app.ico
  targets: [zip]
  extraFiles:
    - {from: "  ", to: dropped}
    - {from: " docs/readme.txt ", to: " docs/ "}
    - {from: /etc/../opt/lic.txt}
)",
       {{"appId", "com.example.app"},
        {"productName", "Demo"},
        {"icon", "/base/assets/app.ico"},
        {"update", {{"mode", "silent"}}},
        {"package",
         {{"shortDescription", "short"},
          {"icon", "/img/app.ico"},
          {"targets", {"zip"}},
          {"extraFiles", {{{"from", "/base/docs/readme.txt"}, {"to", "docs/"}}, {{"from", "/opt/lic.txt"}}}}}}}},
      {"hooks with only empty lists are left out",
       std::string(kAdapter) + "hooks: {beforePack: [], afterSign: []}\n",
       {{"update", {{"mode", "auto"}}}}},
      {"hooks carry only their non-empty lists",
       std::string(kAdapter) + "hooks: {beforePack: [], afterSign: [\" sign.sh \"]}\n",
       {{"update", {{"mode", "auto"}}}, {"hooks", {{"afterSign", {" sign.sh "}}}}}},
      {"an empty signing section still gives enabled",
       std::string(kAdapter) + "signing: {}\n",
       {{"update", {{"mode", "auto"}}}, {"signing", {{"enabled", true}}}}},
      {"signing windows with defaults and the path rule on pfx",
       std::string(kAdapter) + "signing: {enabled: false, windows: {pfx: certs/a.pfx, targets: [app]}}\n",
       {{"update", {{"mode", "auto"}}},
        {"signing",
         {{"enabled", false},
          {"windows",
           {{"tool", "signtool"},
            {"pfx", "/base/certs/a.pfx"},
            {"passwordEnv", "QH_SIGN_PFX_PASSWORD"},
            {"targets", {"app"}},
            {"signTargetExecutables", false}}}}}}},
      {"signing darwin booleans always",
       std::string(kAdapter) + "signing: {darwin: {entitlements: /e.plist}}\n",
       {{"update", {{"mode", "auto"}}},
        {"signing",
         {{"enabled", true},
          {"darwin",
           {{"tool", "codesign"},
            {"entitlements", "/e.plist"},
            {"timestamp", true},
            {"hardenedRuntime", false},
            {"deep", true}}}}}}},
      {"cloud publish names the app id twice",
       std::string(kAdapter) + "publish: {cloud: {appId: \" app-1 \"}}\n",
       {{"update", {{"mode", "auto"}}},
        {"publish", {{"provider", "cloud"}, {"appId", "app-1"}, {"cloud", {{"appId", "app-1"}}}}}}},
      {"github publish with its defaults, other providers not sent",
       std::string(kAdapter) + "publish: {provider: GitHub, github: {owner: o, repo: r}, generic: {url: https://x}}\n",
       {{"update", {{"mode", "auto"}}},
        {"publish",
         {{"provider", "github"},
          {"github", {{"owner", "o"}, {"repo", "r"}, {"tokenEnv", "GITHUB_TOKEN"}, {"latestFile", "latest.yml"}}}}}}},
      {"s3 publish with its defaults",
       std::string(kAdapter) + "publish: {s3: {publicUrl: https://cdn, endpoint: https://s3, bucket: b}}\n",
       {{"update", {{"mode", "auto"}}},
        {"publish",
         {{"provider", "s3"},
          {"s3",
           {{"publicUrl", "https://cdn"},
            {"endpoint", "https://s3"},
            {"bucket", "b"},
            {"latestFile", "latest.yml"},
            {"region", "auto"},
            {"accessKeyEnv", "AWS_ACCESS_KEY_ID"},
            {"secretKeyEnv", "AWS_SECRET_ACCESS_KEY"}}}}}}},
      {"windows and darwin sections; an msix that repeats the defaults is not sent",
       std::string(kAdapter) + R"(appId: com.example.app
productName: Demo
package:
  windows:
    msix: {language: EN-US, capabilities: [" runfulltrust "], applicationId: " App ", identityName: com.example.app,
           displayName: Demo, tool: MakeAppx, backgroundColor: Transparent, minVersion: 10.0.19041.0}
  darwin: {}
)",
       {{"appId", "com.example.app"},
        {"productName", "Demo"},
        {"update", {{"mode", "auto"}}},
        {"package",
         {{"windows",
           {{"appId", "com.example.app"},
            {"installScope", "perMachine"},
            {"oneClick", false},
            {"allowChangeInstallationDirectory", true},
            {"runAfterFinish", true},
            {"createStartMenuShortcut", true}}},
          {"darwin",
           {{"bundleId", "com.example.app"},
            {"dmg",
             {{"addApplicationsLink", true}, {"compressionFormat", "UDZO"}, {"imageKeys", {"zlib-level=9"}}}}}}}}}},
      {"msix with one changed setting is sent whole",
       std::string(kAdapter) +
           "package: {windows: {appId: a.b, msix: {capabilities: [runFullTrust, internetClient]}}}\n",
       {{"update", {{"mode", "auto"}}},
        {"package",
         {{"windows",
           {{"appId", "a.b"},
            {"installScope", "perMachine"},
            {"oneClick", false},
            {"allowChangeInstallationDirectory", true},
            {"runAfterFinish", true},
            {"createStartMenuShortcut", true},
            {"msix",
             {{"tool", "makeappx"},
              {"identityName", "a.b"},
              {"applicationId", "App"},
              {"backgroundColor", "transparent"},
              {"language", "en-us"},
              {"minVersion", "10.0.19041.0"},
              {"maxVersionTested", "10.0.19041.0"},
              {"capabilities", {"runFullTrust", "internetClient"}}}}}}}}}},
  };
  for (const Row& row : rows) {
    // The config needs a name because the projection takes its address, which a temporary does not
    // have.
    config::ResolvedConfig c = loadProject(row.yaml);
    // An EXPECT rather than an ASSERT lets the remaining rows run after a mismatch, and the row
    // name tells which one failed.
    EXPECT_EQ(buildAdapterPluginContext(&c, "/base"), row.expected) << row.name;
  }
  // A null config gives an empty object, not JSON null, and lacks even the update entry that the
  // minimal project gets.
  EXPECT_EQ(buildAdapterPluginContext(nullptr, "/base"), json::object());
}

// Starts from an msix section that only repeats a default, which must not count as configured,
// then adds one differing setting at a time, so a setting missed by the check fails under its own
// text.
TEST(AdapterContextTest, MsixAppearsConfiguredByEachSetting) {
  // Each entry must differ from the default it would otherwise take, or the check rightly answers
  // false: de-de against en-us, for example. The colour is quoted because in YAML a # after a
  // space starts a comment, which would swallow the closing brace.
  const char* settings[] = {
      "publisher: CN=Example",          "identityName: other.id",  "publisherDisplayName: Someone Else",
      "displayName: Other Name",        "description: text",       "applicationId: Main",
      "backgroundColor: '#000000'",     "language: de-de",         "minVersion: 10.0.17763.0",
      "maxVersionTested: 10.0.22621.0", "tool: /opt/makeappx.exe", "capabilities: [internetClient]",
  };
  // Left open after the msix brace on purpose: the caller adds one setting and then "}\n". The app
  // id, product name and publisher are filled in so that the defaults drawn from them have known
  // values.
  const std::string base = std::string(kAdapter) +
                           "appId: com.example.app\nproductName: Demo\npackage:\n  publisher: Example\n"
                           "  windows:\n    msix: {";
  // The display name equals package.publisher, so it says nothing beyond the default.
  EXPECT_FALSE(windowsMsixAppearsConfigured(loadProject(base + "publisherDisplayName: Example}\n")));
  // Every setting is loaded in a project of its own, so none can pass because of an earlier one.
  for (const char* setting : settings)
    EXPECT_TRUE(windowsMsixAppearsConfigured(loadProject(base + setting + "}\n"))) << setting;
}

}  // namespace
}  // namespace qh::plugin
