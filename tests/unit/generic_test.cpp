// The generic publish provider: the QH_* variables, and the user's command
// run through the shell with them, its output echoed, its failures and its
// cancellation.
#include <gtest/gtest.h>

#include <thread>

#include "base/strings.h"
#include "provider/generic.h"
#include "support/child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qh::provider {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Provider, URL and command carry extra blanks on purpose; the values expected in the tests are
// trimmed.
config::ResolvedConfig projectConfig(const std::string& command) {
  config::ResolvedConfig c;
  c.Publish.Provider = " generic ";
  c.Publish.Generic.URL = " https://downloads.example/demo ";
  c.Publish.Generic.LatestFile = "latest.yml";
  c.Publish.Generic.Command = "  " + command + "\n";
  return c;
}

// Only paths are made up here; no files are created. The upper-case ".BIN" checks that the update
// file is recognised whatever the case of its extension.
std::vector<LocalPublishArtifact> artifactsIn(const std::string& dir) {
  return {{dir + "/Demo-Setup.exe", "Demo-Setup.exe", "application/octet-stream"},
          {dir + "/demo-full.BIN", "demo-full.BIN", "application/octet-stream"},
          {dir + "/demo.json", "demo.json", "application/json"},
          {dir + "/latest.yml", "latest.yml", "text/yaml; charset=utf-8"}};
}

// Members are initialised in the order they are declared, so both sinks have to stand before the
// output built from them.
struct Console {
  StringSink out, err;
  util::Output output{out, err};
};

TEST(GenericPublishTest, EnvironmentNamesEveryArtifactAndTheFeed) {
  config::ResolvedConfig c = projectConfig("true");
  auto artifacts = artifactsIn("/out");
  // This second setup candidate comes last in the list, and its path is the one expected in
  // QH_SETUP_PATH in place of the .exe.
  artifacts.push_back({"/out/Demo-Setup.zip", "Demo-Setup.zip", "application/octet-stream"});
  // The latest file is given in a form that differs from the artifact's path: QH_PUBLISH_DIR is
  // its cleaned parent folder, "/out/feeds", while QH_LATEST_PATH repeats the argument with its
  // "./".
  std::map<std::string, std::string> env =
      buildGenericPublishEnv(c, " 1.4.0 ", "\tnotes ", artifacts, "/out/./feeds/latest.yml");
  std::map<std::string, std::string> want = {
      {"QH_PUBLISH_PROVIDER", "generic"},
      {"QH_VERSION", "1.4.0"},
      {"QH_DESCRIPTION", "notes"},
      {"QH_PUBLISH_URL", "https://downloads.example/demo"},
      {"QH_FEED_URL", "https://downloads.example/demo/latest.yml"},
      {"QH_PUBLISH_DIR", "/out/feeds"},
      {"QH_SETUP_PATH", "/out/Demo-Setup.zip"},
      {"QH_UPDATE_PATH", "/out/demo-full.BIN"},
      {"QH_MANIFEST_PATH", "/out/demo.json"},
      {"QH_LATEST_PATH", "/out/./feeds/latest.yml"},
  };
  EXPECT_EQ(env, want);

  // With no artifacts and no latest file, the five path variables of the ten above are left out
  // rather than set to empty values.
  std::map<std::string, std::string> bare = buildGenericPublishEnv(c, "", "", {}, "");
  EXPECT_EQ(bare.size(), 5u);
  EXPECT_EQ(bare.count("QH_PUBLISH_DIR"), 0u);
  EXPECT_EQ(bare["QH_VERSION"], "");
}

TEST(GenericPublishTest, CommandSeesOurVariablesAndNoInput) {
  TempDir dir;
  testing::ScopedCwd cwd(dir.path());
  // A QH_VERSION already in the environment must give way to the published one, while a QH_
  // variable the provider does not set is passed on.
  ScopedEnv stale("QH_VERSION", "0.0.1-stale");
  ScopedEnv inherited("QH_GENERIC_TEST_INHERITED", "kept");
  Console console;
  // $$ is the shell's own process id, so the last command prints what the shell's standard input
  // is connected to.
  const std::string script = "env | grep -E '^QH_' | sort; pwd; readlink /proc/$$/fd/0";
  Error err = runGenericPublishCommand(Context::background(), &console.output, projectConfig(script), " 1.4.0 ", "d",
                                       dir.file("latest.yml"), artifactsIn(dir.path()));
  ASSERT_FALSE(err) << err.message();
  std::vector<std::string> lines = split(console.out.text(), "\n");
  // Compares whole lines, so a value that merely begins with the expected text does not pass.
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("QH_VERSION=1.4.0")) << console.out.text();
  EXPECT_FALSE(has("QH_VERSION=0.0.1-stale"));
  EXPECT_TRUE(has("QH_GENERIC_TEST_INHERITED=kept"));
  EXPECT_TRUE(has("QH_SETUP_PATH=" + dir.file("Demo-Setup.exe")));
  EXPECT_TRUE(has("QH_UPDATE_PATH=" + dir.file("demo-full.BIN")));
  EXPECT_TRUE(has("QH_MANIFEST_PATH=" + dir.file("demo.json")));
  EXPECT_TRUE(has("QH_LATEST_PATH=" + dir.file("latest.yml")));
  EXPECT_TRUE(has("QH_PUBLISH_DIR=" + dir.path()));
  // The kernel reports a working folder by its real path, so links in the temporary path are
  // resolved before comparing.
  EXPECT_TRUE(has(std::filesystem::canonical(dir.path()).string()));
  EXPECT_TRUE(console.out.text().ends_with("\n/dev/null\n"));
  EXPECT_EQ(console.err.text(), "");
}

TEST(GenericPublishTest, FailingCommandEchoesBothStreamsThenFails) {
  Console console;
  // Both streams end up in the normal output, even though the command fails. The echoed text is
  // trimmed at its ends, which removes the two blanks before "to stdout".
  Error err =
      runGenericPublishCommand(Context::background(), &console.output,
                               projectConfig("echo '  to stdout'; echo 'to stderr' >&2; exit 2"), "1.4.0", "", "", {});
  EXPECT_EQ(err.message(), "generic publish command failed: exit status 2");
  EXPECT_EQ(console.out.text(), "to stdout\nto stderr\n");

  Console quiet;
  EXPECT_FALSE(
      runGenericPublishCommand(Context::background(), &quiet.output, projectConfig("echo ' '"), "1", "", "", {}));
  EXPECT_EQ(quiet.out.text(), "") << "blank output prints nothing";
}

TEST(GenericPublishTest, CancellationKillsTheCommandsProcessGroup) {
  TempDir dir;
  auto [ctx, cancel] = withCancel(Context::background());
  // The command below blocks this thread, so the cancellation has to come from another one. It
  // waits for the pid file, which proves that the background child has been started.
  std::thread canceller([&, cancel = cancel] {
    qh::testing::waitUntil([&] { return std::filesystem::exists(dir.file("pid")); });
    cancel();
  });
  // The pid is written to a temporary name and then renamed, so once "pid" exists it is complete.
  // The final wait keeps the shell alive until it is killed.
  std::string command =
      "sleep 30 & echo $! > " + dir.file("pid.tmp") + "; mv " + dir.file("pid.tmp") + " " + dir.file("pid") + "; wait";
  // A null output is accepted here; the result is still reported through the error.
  Error err = runGenericPublishCommand(ctx, nullptr, projectConfig(command), "1", "", "", {});
  canceller.join();
  EXPECT_EQ(err.message(), "generic publish command failed: signal: killed");
  // This is the process id of the sleep, not of the shell. Killing the shell alone would leave it
  // running for up to 30 seconds.
  pid_t sleeper = std::stoi(testing::readFile(dir.file("pid")));
  // The sleeper is a child of the shell, not of this process, so it cannot be waited for directly
  // and its end is polled.
  EXPECT_TRUE(testing::waitUntil([&] { return testing::processEnded(sleeper); }))
      << "the background child of the command was left running";
}

}  // namespace
}  // namespace qh::provider
