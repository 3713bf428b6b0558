// The prepared project made from an adapter project and a plugin's answer:
// defaults filling blanks, the native source and its checks, and the JSON
// loading back as an ordinary project.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugin/merge.h"
#include "support/adapter_project.h"

namespace qh::plugin {
namespace {

using nlohmann::json;
using qh::testing::loadProject;

PluginPrepareResult answer(const json& defaults = json::object(),
                           PluginPreparedSource source = {"", "dist", "dist/app.exe", {"**/*"}}) {
  return {config::OptionMap(defaults), std::move(source), {}, {}};
}

json prepared(const std::string& yaml, const PluginPrepareResult& result) {
  config::ResolvedConfig c = loadProject(yaml);
  auto project = buildPreparedAdapterProject(&c, "/base", result);
  EXPECT_TRUE(project.ok()) << project.error().message();
  return project.ok() ? *project : json();
}

const std::string kAdapter = "source: {type: adapter, plugin: demo}\n";

TEST(AdapterMergeTest, DefaultsFillOnlyBlanks) {
  json defaults = {{"appId", "com.example.demo"},
                   {"productName", 5},
                   {"icon", "icons/top.ico"},
                   {"publish", {{"appId", " app-9 "}}},
                   {"package",
                    {{"name", " Demo "},
                     {"icon", "icons/pkg.ico"},
                     {"publisher", "Plugin Inc"},
                     {"shortDescription", "from plugin"}}}};
  json p = prepared(kAdapter + "package: {windows: {}}\n", answer(defaults));
  EXPECT_EQ(p["appId"], "com.example.demo");
  EXPECT_EQ(p["productName"], "Demo");  // a non-text default is passed over
  EXPECT_EQ(p["icon"], "/base/icons/top.ico");
  EXPECT_EQ(p["publish"], json({{"appId", "app-9"}}));
  EXPECT_EQ(p["package"]["name"], "Demo");
  EXPECT_EQ(p["package"]["icon"], "/base/icons/pkg.ico");
  EXPECT_EQ(p["package"]["publisher"], "Plugin Inc");
  EXPECT_EQ(p["package"]["shortDescription"], "from plugin");
  EXPECT_EQ(p["package"]["windows"]["appId"], "com.example.demo");
  EXPECT_FALSE(p["package"].contains("darwin"));

  json own = prepared(kAdapter + R"(appId: own.id
productName: Own
icon: own.ico
publish: {cloud: {appId: own-app}}
package: {name: own, icon: pkg/own.ico, publisher: Me, shortDescription: mine, darwin: {bundleId: own.bundle}}
)",
                      answer(defaults));
  EXPECT_EQ(own["appId"], "own.id");
  EXPECT_EQ(own["productName"], "Own");
  EXPECT_EQ(own["icon"], "/base/own.ico");
  EXPECT_EQ(own["publish"]["appId"], "own-app");
  EXPECT_EQ(own["package"]["name"], "own");
  EXPECT_EQ(own["package"]["icon"], "/base/pkg/own.ico");
  EXPECT_EQ(own["package"]["publisher"], "Me");
  EXPECT_EQ(own["package"]["shortDescription"], "mine");
  EXPECT_EQ(own["package"]["darwin"]["bundleId"], "own.bundle");
  EXPECT_FALSE(own["package"].contains("windows"));

  json bare = prepared(kAdapter, answer());
  EXPECT_FALSE(bare.contains("publish"));
  EXPECT_FALSE(bare.contains("package"));
  EXPECT_FALSE(bare.contains("appId"));
}

TEST(AdapterMergeTest, DarwinBundleIdFromTheChosenAppID) {
  json p = prepared(kAdapter + "package: {darwin: {}}\n", answer({{"appId", "com.example.demo"}}));
  EXPECT_EQ(p["package"]["darwin"]["bundleId"], "com.example.demo");
}

TEST(AdapterMergeTest, NativeSource) {
  json p = prepared(kAdapter, answer({}, {" native ", " dist ", " dist/app.exe ", {" **/*.dll ", " ", "app.exe"}}));
  EXPECT_EQ(p["source"], json({{"type", "native"},
                               {"root", "/base/dist"},
                               {"executable", "/base/dist/app.exe"},
                               {"files", {"**/*.dll", "app.exe"}}}));

  json own = prepared("source: {type: adapter, plugin: demo, files: [' a/** ', b]}\n", answer());
  EXPECT_EQ(own["source"]["files"], json({"a/**", "b"}));

  // Relative paths are the plugin's, taken in the project folder it ran in.
  json sub = prepared("source: {type: adapter, plugin: demo, options: {projectDir: app}}\n",
                      answer({}, {"", "/base/app/out/", "out/run.exe", {"*"}}));
  EXPECT_EQ(sub["source"]["root"], "/base/app/out");
  EXPECT_EQ(sub["source"]["executable"], "/base/app/out/run.exe");
}

TEST(AdapterMergeTest, PathsBesideTheProjectAreTakenAsWritten) {
  // Only read, so a build folder or icon outside the project folder is fine.
  const std::string yaml = "source: {type: adapter, plugin: demo, options: {projectDir: app}}\n";
  json p = prepared(yaml, answer({{"icon", "../icons/top.ico"}, {"package", {{"icon", "/shared/pkg.ico"}}}},
                                 {"", "../build", "/opt/out/a.exe", {"*"}}));
  EXPECT_EQ(p["icon"], "/base/icons/top.ico");
  EXPECT_EQ(p["package"]["icon"], "/shared/pkg.ico");
  EXPECT_EQ(p["source"]["root"], "/base/build");
  EXPECT_EQ(p["source"]["executable"], "/opt/out/a.exe");
}

TEST(AdapterMergeTest, NativeSourceChecks) {
  struct Row {
    std::string yaml;
    PluginPrepareResult result;
    const char* message;
  };
  const Row rows[] = {
      {kAdapter, answer({}, {"electron", "dist", "dist/a.exe", {"*"}}), "plugin source.type must be native"},
      {kAdapter, answer({}, {"Native", "dist", "dist/a.exe", {"*"}}), "plugin source.type must be native"},
      {kAdapter, answer({}, {"", "  ", "dist/a.exe", {"*"}}), "plugin source.root is required"},
      {kAdapter, answer({}, {"", "dist", " ", {"*"}}), "plugin source.executable is required"},
      {kAdapter, answer({}, {"", "dist", "dist/a.exe", {" ", ""}}),
       "plugin source.files must contain at least one pattern"},
      {kAdapter, answer({}, {"", "dist", "dist/a.exe", {}}), "plugin source.files must contain at least one pattern"},
  };
  for (const Row& row : rows) {
    config::ResolvedConfig c = loadProject(row.yaml);
    auto project = buildPreparedAdapterProjectData(&c, "/base", row.result);
    ASSERT_FALSE(project.ok()) << row.message;
    EXPECT_EQ(project.error().message(), row.message);
  }
}

TEST(AdapterMergeTest, PreparedProjectLoadsBack) {
  config::ResolvedConfig original = loadProject(R"(source:
  type: adapter
  plugin: demo
  options: {keepWorkspace: true}
productName: "  "
update: {mode: manual}
icon: app.ico
publish: {provider: generic, generic: {url: "https://dl.example.com/app"}}
package:
  packerVersion: 1.4.0
  artifactName: "${name}-${version}.zip"
  preservePaths: [data]
  targets: [zip]
  extraFiles: [{from: license.txt, to: docs}]
  windows: {oneClick: true}
signing: {enabled: false, windows: {pfx: cert.pfx}}
hooks: {beforePack: [build.sh]}
)");
  auto data =
      buildPreparedAdapterProjectData(&original, "/base",
                                      answer({{"appId", "com.example.demo"}, {"package", {{"name", "Demo"}}}},
                                             {"", ".quillhaven/work/out", ".quillhaven/work/out/Demo.exe", {"**/*"}}));
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->front(), '{');
  EXPECT_EQ(data->find('\n'), std::string::npos);

  config::ResolvedConfig c = loadProject(*data);
  EXPECT_EQ(c.Source.Type, "native");
  EXPECT_FALSE(c.Source.Options.has_value());
  EXPECT_EQ(c.Package.Target, "/base/.quillhaven/work/out");
  EXPECT_EQ(c.Package.ExecutablePath, "/base/.quillhaven/work/out/Demo.exe");
  EXPECT_EQ(c.Package.Files, std::vector<std::string>{"**/*"});
  EXPECT_EQ(c.ProductName, "Demo");
  EXPECT_EQ(c.Package.Name, "Demo");
  EXPECT_EQ(c.Package.AppID, "com.example.demo");
  EXPECT_EQ(c.Package.Windows.AppID, "com.example.demo");
  EXPECT_TRUE(c.Package.Windows.OneClick);
  EXPECT_EQ(c.Update, "manual");
  EXPECT_EQ(c.Icon, "/base/app.ico");
  EXPECT_EQ(c.Publish.Provider, "generic");
  EXPECT_EQ(c.Publish.Generic.URL, "https://dl.example.com/app");
  EXPECT_EQ(c.Package.PackerVersion, "1.4.0");
  EXPECT_EQ(c.Package.ArtifactName, "${name}-${version}.zip");
  EXPECT_EQ(c.Package.PreservePaths, std::vector<std::string>{"data"});
  EXPECT_EQ(c.Package.Targets, std::vector<std::string>{"zip"});
  ASSERT_EQ(c.Package.ExtraFiles.size(), 1u);
  EXPECT_EQ(c.Package.ExtraFiles[0].From, "/base/license.txt");
  EXPECT_EQ(c.Package.ExtraFiles[0].To, "docs");
  ASSERT_TRUE(c.Signing.has_value());
  EXPECT_FALSE(c.Signing->Enabled);
  EXPECT_EQ(c.Signing->Windows.Pfx, "/base/cert.pfx");
  ASSERT_TRUE(c.Hooks.has_value());
  EXPECT_EQ(c.Hooks->BeforePack, std::vector<std::string>{"build.sh"});
}

}  // namespace
}  // namespace qh::plugin
