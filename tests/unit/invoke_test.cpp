// One plugin run against a real child: the stand-in plugin of the fixtures
// answers in each of the ways a plugin may, and the run judges it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/lookpath.h"
#include "plugin/invoke.h"
#include "support/adapter_project.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qh::plugin {
namespace {

using nlohmann::json;
using qh::testing::fixturePath;
using qh::testing::readFile;
using qh::testing::TempDir;
using qh::testing::writeFile;

class PluginRunTest : public ::testing::Test {
 protected:
  // A qh-plugin-fixture on the search path that runs the stand-in in mode.
  PluginSearch searchFor(const std::string& mode) {
    // The mode also names the folder under tools, so a test that loops over modes gives each its
    // own program instead of overwriting the last one.
    qh::testing::writeFixturePlugin(tools.file(mode), mode);
    return PluginSearch{"", tools.file(mode)};
  }
  // Leaves version unset; a test that expects it in the request has to fill it in.
  PluginStdioInput input(json options = json::object()) {
    PluginStdioInput in;
    in.options = config::OptionMap(options);
    in.config = config::OptionMap(json{{"appId", "com.example.demo"}});
    in.projectDir = project.path();
    in.workspaceDir = project.file(".quillhaven/work");
    return in;
  }
  Result<PluginRun> run(const std::string& mode, const PluginStdioInput& in, const Context& ctx = Context()) {
    // The capital in "Fixture" matters: messages about the plugin repeat the name as given, while
    // the command looked up is the lower-case qh-plugin-fixture.
    return runAdapterPlugin(ctx, "Fixture", in, "prepare-package", searchFor(mode), nullptr);
  }
  TempDir tools, project;
};

TEST_F(PluginRunTest, WaysOfAnswering) {
  const std::string label = "qh-plugin-fixture";
  struct Row {
    std::string mode, message;  // empty message: the run succeeds
  };
  // Response and exit code are judged together. Output that does not parse gets a different
  // message when the command also failed, and a plugin's own failure text wins over its exit code.
  // With a blank text the exit code is reported, or "plugin request failed" when the code is 0.
  const Row rows[] = {
      {"ok", ""},
      {"log-then-json", ""},
      {"json-then-log", ""},
      {"pretty", ""},
      {"error-on-success", ""},
      {"json-then-object", "plugin Fixture returned unsupported stdio protocol \"\""},
      {"null", "plugin Fixture returned unsupported stdio protocol \"\""},
      {"protocol", "plugin Fixture returned unsupported stdio protocol \"other.plugin\""},
      {"silent", "plugin Fixture returned an empty stdio response"},
      {"silent-exit-3", "plugin command qh-plugin-fixture exited with code 3"},
      // The error of the first line ("first line" reads as a broken "false").
      {"not-json", "plugin Fixture returned invalid stdio JSON: invalid JSON at line 1, column 2"},
      {"not-json-exit-1",
       "plugin Fixture returned invalid stdio JSON after command failure: invalid JSON at line 1, column 2"},
      {"fail-message", "plugin Fixture failed: boom: missing toolchain"},
      {"fail-blank", "plugin command qh-plugin-fixture exited with code 1"},
      {"fail-blank-exit-0", "plugin Fixture failed: plugin request failed"},
      {"kind", "plugin Fixture returned unsupported kind \" packager \""},
      {"version-2", "plugin Fixture returned unsupported stdio version 2"},
  };
  for (const Row& row : rows) {
    auto result = run(row.mode, input());
    // The ASSERTs in both branches leave the whole test, so a failing row hides the rows after it;
    // they guard the value or error read next.
    if (row.message.empty()) {
      ASSERT_TRUE(result.ok()) << row.mode << ": " << result.error().message();
      EXPECT_EQ(result->result.Source.Root, "dist") << row.mode;
      EXPECT_EQ(result->result.Source.Files, std::vector<std::string>{"**/*"}) << row.mode;
      EXPECT_EQ(result->result.Defaults.json()["version"], "9.9.9") << row.mode;
    } else {
      ASSERT_FALSE(result.ok()) << row.mode;
      EXPECT_EQ(result.error().message(), row.message) << row.mode;
    }
  }
}

TEST_F(PluginRunTest, LargeRequestAndOutputDoNotBlock) {
  // A request far beyond a pipe's buffer, to a plugin that never reads it
  // and to one that writes 1 MiB before reading.
  PluginStdioInput big = input(json{{"blob", std::string(4 << 20, 'x')}});
  // With flood, a run that wrote the whole request before reading any output would deadlock: the
  // plugin would wait on its full output pipe while the run waited on the plugin's full input
  // pipe. With no-stdin, the request that nobody takes must not turn a good answer into a failure.
  for (const char* mode : {"no-stdin", "flood"}) {
    auto result = run(mode, big);
    ASSERT_TRUE(result.ok()) << mode << ": " << result.error().message();
    EXPECT_EQ(result->result.Source.Executable, "dist/App.exe");
    if (std::string(mode) == "flood") {
      // The plugin still got the whole request after its 1 MiB of log.
      EXPECT_GT(result->result.Defaults.json()["request"].get<std::string>().size(), 4u << 20);
    }
  }
}

TEST_F(PluginRunTest, TheExactRequestBytes) {
  // Keys are given out of order to show that they are sent sorted (b, a, list becomes a, b, list),
  // and the string under y mixes HTML characters, a quote, a newline and a byte that is not UTF-8
  // to show how each is escaped.
  PluginStdioInput in = input(json{{"b", 1}, {"a", {{"z", true}, {"y", "<&>\"\n\xff"}}}, {"list", {2.5, "two"}}});
  // Replaces the config that input() set, so the nested package object is covered and the default
  // appId does not appear.
  in.config = config::OptionMap(json{{"package", {{"name", "Demo"}}}, {"appId", "x"}});
  in.version = "1.0.0";
  auto result = run("echo", in);
  ASSERT_TRUE(result.ok()) << result.error().message();
  // The outer members keep the fixed order protocol, version, command, input, unlike the sorted
  // ones inside input, and the request ends with a newline.
  EXPECT_EQ(
      result->result.Defaults.json()["request"],
      "{\"protocol\":\"quillhaven.plugin\",\"version\":3,\"command\":\"prepare-package\",\"input\":{"
      "\"config\":{\"appId\":\"x\",\"package\":{\"name\":\"Demo\"}},"
      "\"options\":{\"a\":{\"y\":\"\\u003c\\u0026\\u003e\\\"\\n\\ufffd\",\"z\":true},\"b\":1,\"list\":[2.5,\"two\"]},"
      "\"projectDir\":\"" +
          project.path() +
          "\",\"version\":\"1.0.0\","
          "\"workspaceDir\":\"" +
          project.path() + "/.quillhaven/work\"}}\n");

  // Empty members are left out; options and config are always sent.
  PluginStdioInput bare;
  auto minimal = runAdapterPlugin(Context(), "fixture", bare, "prepare-publish", searchFor("echo"), nullptr);
  ASSERT_TRUE(minimal.ok()) << minimal.error().message();
  EXPECT_EQ(minimal->result.Defaults.json()["request"],
            "{\"protocol\":\"quillhaven.plugin\",\"version\":3,\"command\":\"prepare-publish\","
            "\"input\":{\"config\":{},\"options\":{}}}\n");
}

TEST_F(PluginRunTest, RunsInTheProjectFolder) {
  // The script below tests for marker by a relative path, so a child started in another folder
  // exits with 7 and the run fails.
  writeFile(project.file("marker"), "");
  PluginSearch search = searchFor("ok");
  std::string program = search.pathList + "/qh-plugin-fixture";
  writeFile(program,
            "#!/bin/sh\ntest -f marker || exit 7\nexec python3 '" + fixturePath("plugins/stdio_plugin.py") + "'\n");
  auto result = runAdapterPlugin(Context(), "fixture", input(), "prepare-package", search, nullptr);
  EXPECT_TRUE(result.ok()) << result.error().message();
}

TEST_F(PluginRunTest, CancellingKillsThePlugin) {
  auto [ctx, cancel] = withCancel(Context::background());
  std::string pidFile = project.file("plugin.pid");
  // The init-capture gives the thread its own copy of cancel, since some compilers refuse to
  // capture a structured binding directly.
  std::thread canceller([&, cancel = cancel] {
    // Cancelling before the plugin has written its pid could stop the run before there is a
    // process to kill. If the wait gives up, cancel is still called, so the run is not left
    // sleeping.
    qh::testing::waitUntil([&] { return !readFile(pidFile).empty(); });
    cancel();
  });
  auto result = run("sleep", input(), ctx);
  // Join before the first ASSERT: a failed one returns from the test, and destroying a thread that
  // is still joinable terminates the program.
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "failed to run plugin command qh-plugin-fixture: signal: killed");
  pid_t pid = std::atoi(readFile(pidFile).c_str());
  // atoi returns 0 for text that is not a number, so this stops the wait below from asking about a
  // process that was never recorded.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(qh::testing::waitUntil([&] { return qh::testing::processEnded(pid); }));
}

TEST_F(PluginRunTest, FindingAndStartingFailures) {
  // No searchFor call comes first, so tools is still empty and the lookup itself has to fail.
  auto missing =
      runAdapterPlugin(Context(), "fixture", input(), "prepare-package", PluginSearch{"", tools.path()}, nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(
      missing.error().message().starts_with("unable to resolve adapter plugin fixture; install qh-plugin-fixture"));

  // A repository-local plugin that cannot be executed.
  writeFile(tools.file("repo/go.mod"), "");
  writeFile(tools.file("repo/main.go"), "");
  // This file is found but cannot be started, so the error must come from running the command and
  // not from resolving it as above.
  writeFile(tools.file("repo/plugins/fixture/bin/qh-plugin-fixture"), "not a program");
  auto unstartable =
      runAdapterPlugin(Context(), "fixture", input(), "prepare-package", PluginSearch{tools.file("repo"), ""}, nullptr);
  ASSERT_FALSE(unstartable.ok());
  EXPECT_TRUE(unstartable.error().message().starts_with("failed to run plugin command qh-plugin-fixture: "))
      << unstartable.error().message();
}

TEST_F(PluginRunTest, NodePluginFromTheRepositoryCheckout) {
  const char* pathList = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a null pointer must not be turned into a string.
  if (!lookPathIn("node", pathList ? pathList : "").ok()) GTEST_SKIP() << "node is not installed";
  TempDir repo;
  writeFile(repo.file("go.mod"), "module demo\n");
  writeFile(repo.file("main.go"), "package main\n");
  // The checkout offers a script under dist and no program under bin, which leaves node as the way
  // to run it.
  writeFile(repo.file("plugins/fixture/dist/stdio.js"), readFile(fixturePath("plugins/stdio_plugin.js")));
  // Creates the folder the search starts from, two levels below go.mod and main.go, so the
  // repository root has to be found by going upward.
  writeFile(repo.file("tools/cmd/.keep"), "");
  auto result = runAdapterPlugin(Context(), "fixture", input(), "prepare-package",
                                 PluginSearch{repo.file("tools/cmd"), pathList}, nullptr);
  ASSERT_TRUE(result.ok()) << result.error().message();
  const json& defaults = result->result.Defaults.json();
  EXPECT_EQ(std::filesystem::path(defaults["runtime"].get<std::string>()).filename(), "node");
  EXPECT_TRUE(defaults["request"].get<std::string>().starts_with(
      "{\"protocol\":\"quillhaven.plugin\",\"version\":3,\"command\":\"prepare-package\",\"input\":{\"config\":"));
  EXPECT_EQ(result->result.Source.Root, "dist");
}

}  // namespace
}  // namespace qh::plugin
