// The adapter step of package, prepare and publish: the base and project
// folders, the workspace, the request built from the project, the prepared
// project handed back, and the clean-ups on every way out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/sink.h"
#include "plugin/prepare.h"
#include "support/adapter_project.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::plugin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qh::testing::loadProject;
using qh::testing::TempDir;
using qh::testing::writeFile;

// Members are destroyed in reverse order, so path_ and cwd_ go before the folders they point into.
// For the same reason of order, out and err stand before output, which is built from them.
class AdapterRunTest : public ::testing::Test {
 protected:
  AdapterRunTest() : cwd_(dir.path()) {}

  // qh-plugin-fixture on PATH, running the stand-in plugin in mode.
  void usePlugin(const std::string& mode) {
    // Each mode gets its own folder, put first on PATH. The rest comes from the PATH saved at
    // construction, so a second call in one test replaces the earlier mode's folder instead of
    // stacking on it.
    qh::testing::writeFixturePlugin(tools.file(mode), mode);
    path_.emplace("PATH", tools.file(mode) + ":" + originalPath_);
  }
  // The project file in the working directory, loaded.
  config::ResolvedConfig project(const std::string& extra = "") {
    // The extra text continues the source mapping when it is indented by two spaces, and starts
    // new top-level keys when it is not. The text is both written and loaded, because the calls
    // under test read the file again even though they are given the loaded project.
    std::string text = "source:\n  type: adapter\n  plugin: fixture\n" + extra;
    writeFile(dir.file("quillhaven.yaml"), text);
    return loadProject(text);
  }
  // The echoed request is a JSON text held as a string inside the plugin's defaults, hence the
  // second parse.
  static json request(const PreparedAdapterSource& prepared) {
    return json::parse(prepared.Result.Defaults.json()["request"].get<std::string>());
  }
  // The workspace lies under the project folder, which is not always the folder of the project
  // file.
  std::string workspace(const std::string& projectDir = "") const {
    return (projectDir.empty() ? dir.path() : projectDir) + "/.quillhaven/work";
  }

  TempDir tools, dir;
  StringSink out, err;
  util::Output output{out, err};
  config::ProjectConfigSource defaultFile;

 private:
  // It must be declared before path_, so that it holds the PATH from before any change. The null
  // check is needed because a std::string cannot be built from a null pointer.
  std::string originalPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::optional<qh::testing::ScopedEnv> path_;
  qh::testing::ScopedCwd cwd_;
};

TEST_F(AdapterRunTest, RequestFromTheProject) {
  usePlugin("echo");
  config::ResolvedConfig c = project(R"(  options:
    version: " 2.0.0 "
    outputDir: out
    appUrl: https://example.com
    licensePath: LICENSE
    desktopIcon: true
    description: text
    channel: beta
    debug: false
    keepStage: "yes"
    nested: {b: [1, two], a: {c: null}}
productName: Demo
signing: {enabled: false}
)");
  // The empty version argument lets the project's own " 2.0.0 " through, trimmed. The final true
  // is the debug flag, which wins over the file's debug: false.
  auto prepared = prepareAdapterPackage(Context(), defaultFile, &output, &c, "", true);
  ASSERT_TRUE(prepared.ok()) << prepared.error().message();
  json sent = request(*prepared);
  EXPECT_EQ(sent["command"], "prepare-package");
  // Options such as outputDir, appUrl and channel do not reach the plugin among its options, and
  // version travels as a field of its own. What remains keeps its JSON type: "yes" stays a string,
  // and the nested null survives.
  json expected = {{"debug", true}, {"keepStage", "yes"}, {"nested", {{"b", {1, "two"}}, {"a", {{"c", nullptr}}}}}};
  EXPECT_EQ(sent["input"]["options"], expected);
  EXPECT_EQ(sent["input"]["version"], "2.0.0");
  // The signing section is held back from the plugin, although the prepared project below does
  // have one.
  EXPECT_EQ(sent["input"]["config"], json({{"productName", "Demo"}}));
  EXPECT_EQ(sent["input"]["projectDir"], dir.path());
  EXPECT_EQ(sent["input"]["workspaceDir"], workspace());

  // The prepared project: the plugin's native source in the project folder.
  EXPECT_EQ(prepared->Config.Source.Type, "native");
  EXPECT_EQ(prepared->Config.Package.Target, dir.file("dist"));
  EXPECT_EQ(prepared->Config.Package.ExecutablePath, dir.file("dist/App.exe"));
  EXPECT_EQ(prepared->Config.ProductName, "Demo");
  EXPECT_TRUE(prepared->Config.Signing.has_value());
  EXPECT_EQ(prepared->OriginalConfig.Source.Type, "adapter");
  EXPECT_EQ(prepared->BaseDir, dir.path());
  EXPECT_EQ(prepared->Result.Defaults.json()["version"], "9.9.9");

  // keepStage keeps the workspace.
  prepared->Cleanup();
  EXPECT_TRUE(fs::is_directory(workspace()));

  // A version given by the caller beats the project's 2.0.0 and is trimmed too. The same project
  // is used again, and debug comes out false, so the true of the first call has not stuck to it.
  auto versioned = prepareAdapterPackage(Context(), defaultFile, &output, &c, " 2.1.0 ", false);
  ASSERT_TRUE(versioned.ok()) << versioned.error().message();
  EXPECT_EQ(request(*versioned)["input"]["version"], "2.1.0");
  EXPECT_EQ(request(*versioned)["input"]["options"]["debug"], false);
}

TEST_F(AdapterRunTest, EachCommandItsRequest) {
  usePlugin("echo");
  config::ResolvedConfig c = project();
  auto publish = prepareAdapterPublish(Context(), defaultFile, &output, &c, "3.0.0", true);
  ASSERT_TRUE(publish.ok()) << publish.error().message();
  EXPECT_EQ(request(*publish)["command"], "prepare-publish");
  // The project has no options at all here, so the debug flag alone creates the entry. The prepare
  // call takes no such flag, and its options are an empty object rather than null.
  EXPECT_EQ(request(*publish)["input"]["options"], json({{"debug", true}}));
  EXPECT_EQ(request(*publish)["input"]["version"], "3.0.0");

  auto prepare = prepareAdapterPrepare(Context(), defaultFile, &output, &c, "");
  ASSERT_TRUE(prepare.ok()) << prepare.error().message();
  EXPECT_EQ(request(*prepare)["command"], "prepare-package");
  EXPECT_EQ(request(*prepare)["input"]["options"], json::object());
  // With no version from the caller or the project, the key is left out instead of being sent as
  // an empty string.
  EXPECT_FALSE(request(*prepare)["input"].contains("version"));

  // Without a keep flag the workspace goes with the clean-up; .quillhaven stays.
  EXPECT_TRUE(fs::is_directory(workspace()));
  prepare->Cleanup();
  EXPECT_FALSE(fs::exists(workspace()));
  EXPECT_TRUE(fs::is_directory(dir.file(".quillhaven")));
}

TEST_F(AdapterRunTest, BaseAndProjectFolders) {
  usePlugin("echo");
  // Only this loaded project names projectDir; conf/app.yaml does not. The paths below therefore
  // show that the options come from the loaded project, while the file's location only settles the
  // base folder.
  config::ResolvedConfig c = loadProject("source: {type: adapter, plugin: fixture, options: {projectDir: app}}\n");
  writeFile(dir.file("conf/app.yaml"), "source: {type: adapter, plugin: fixture}\n");
  fs::create_directories(dir.file("conf/app"));
  fs::create_directories(dir.file("app"));

  // A project file elsewhere: its folder is the base.
  auto fromFile = prepareAdapterPackage(Context(), {"conf/app.yaml", std::nullopt}, &output, &c, "1.0.0", false);
  ASSERT_TRUE(fromFile.ok()) << fromFile.error().message();
  EXPECT_EQ(fromFile->BaseDir, dir.file("conf"));
  // The relative "app" is joined to the base, giving conf/app and not the app folder in the
  // working directory. Both exist, so a wrong choice would show up as a wrong path rather than as
  // a missing folder.
  EXPECT_EQ(request(*fromFile)["input"]["projectDir"], dir.file("conf/app"));
  EXPECT_EQ(fromFile->Config.Package.Target, dir.file("conf/app/dist"));
  EXPECT_TRUE(fs::is_directory(workspace(dir.file("conf/app"))));
  fromFile->Cleanup();

  // Standard input: the working directory.
  auto fromStdin = prepareAdapterPackage(Context(), {"-", "ignored"}, &output, &c, "1.0.0", false);
  ASSERT_TRUE(fromStdin.ok()) << fromStdin.error().message();
  // With "-" there is no file to take a folder from, so the same "app" now resolves to the one in
  // the working directory.
  EXPECT_EQ(fromStdin->BaseDir, dir.path());
  EXPECT_EQ(request(*fromStdin)["input"]["projectDir"], dir.file("app"));
  fromStdin->Cleanup();

  config::ResolvedConfig absolute =
      loadProject("source: {type: adapter, plugin: fixture, options: {projectDir: '" + dir.file("app") + "'}}\n");
  auto abs = prepareAdapterPackage(Context(), {dir.file("conf/app.yaml"), std::nullopt}, &output, &absolute, "", false);
  ASSERT_TRUE(abs.ok()) << abs.error().message();
  // An absolute projectDir is taken as it stands, even though the base is conf.
  EXPECT_EQ(request(*abs)["input"]["projectDir"], dir.file("app"));
  abs->Cleanup();
}

TEST_F(AdapterRunTest, FailuresBeforeThePluginRuns) {
  usePlugin("echo");
  config::ResolvedConfig c = project();
  config::ResolvedConfig blank = c;
  // A plugin name of blanks alone counts as missing.
  blank.Source.Plugin = "  ";
  writeFile(dir.file("file"), "");
  config::ResolvedConfig inFile =
      loadProject("source: {type: adapter, plugin: fixture, options: {projectDir: file}}\n");
  config::ResolvedConfig missingDir =
      loadProject("source: {type: adapter, plugin: fixture, options: {projectDir: gone}}\n");
  struct Row {
    // The config is a pointer so that a row can pass null, which must be reported as an error.
    config::ProjectConfigSource source;
    const config::ResolvedConfig* config;
    std::string message;
  };
  const Row rows[] = {
      {defaultFile, nullptr, "adapter dispatch requires project config"},
      {defaultFile, &blank, "project config is missing required field: source.plugin"},
      {{"-", std::nullopt}, &c, "stdin config data is unavailable"},
      {{"nope.yaml", std::nullopt},
       &c,
       "failed to read adapter config " + dir.file("nope.yaml") + ": open " + dir.file("nope.yaml") +
           ": no such file or directory"},
      {defaultFile, &inFile, "adapter project dir " + dir.file("file") + " is not a directory"},
      {defaultFile, &missingDir,
       "failed to access adapter project dir " + dir.file("gone") + ": stat " + dir.file("gone") +
           ": no such file or directory"},
  };
  for (const Row& row : rows) {
    auto prepared = prepareAdapterPackage(Context(), row.source, &output, row.config, "1.0.0", false);
    ASSERT_FALSE(prepared.ok()) << row.message;
    EXPECT_EQ(prepared.error().message(), row.message);
  }
  // One check covers all the rows because they share the working directory: every one of these
  // failures has to come before the workspace is created.
  EXPECT_FALSE(fs::exists(dir.file(".quillhaven")));

  // The loaded project is still in memory, yet the call must fail once its file is gone. Only the
  // start of the message is compared.
  fs::remove(dir.file("quillhaven.yaml"));
  auto noFile = prepareAdapterPackage(Context(), defaultFile, &output, &c, "1.0.0", false);
  ASSERT_FALSE(noFile.ok());
  EXPECT_TRUE(noFile.error().message().starts_with("failed to read adapter config " + dir.file("quillhaven.yaml")));
}

TEST_F(AdapterRunTest, FailuresAfterThePluginStartedCleanUp) {
  config::ResolvedConfig c = project();
  usePlugin("fail-message");
  auto failed = prepareAdapterPackage(Context(), defaultFile, &output, &c, "1.0.0", false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "plugin fixture failed: boom: missing toolchain");
  // A failed call returns no prepared project, so the caller has no Cleanup to run, and the call
  // itself has to remove the workspace.
  EXPECT_FALSE(fs::exists(workspace()));

  // Here the failure comes later: the plugin has answered, but its source type is refused when the
  // answer is turned into a project. The workspace must be gone on this path as well.
  usePlugin("bad-source");
  auto unusable = prepareAdapterPackage(Context(), defaultFile, &output, &c, "1.0.0", false);
  ASSERT_FALSE(unusable.ok());
  EXPECT_EQ(unusable.error().message(),
            "failed to prepare plugin project for fixture: plugin source.type must be native");
  EXPECT_FALSE(fs::exists(workspace()));
  EXPECT_FALSE(fs::exists(dir.file("scratch")));
}

}  // namespace
}  // namespace qh::plugin
