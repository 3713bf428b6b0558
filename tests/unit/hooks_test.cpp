/*
 * Pins the environment handed to pipeline hooks and the way their commands run, by starting real
 * shell commands. A sample input is turned into variables by baseHookEnv, and runHooks passes
 * these on to the commands. Results are read from the returned Error and from the recorded log
 * lines. Cancelling takes a second thread, since runHooks returns only once its commands have
 * ended.
 */
#include "packer/pipeline/hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "support/child.h"
#include "support/recording_logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qh::packer {
namespace {

using qh::testing::RecordingLogger;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

HookEnvInput sampleInput() {
  HookEnvInput in;
  in.name = "Demo";
  in.productName = "Demo App";
  in.version = "1.2.3";
  // Must come out as /src/app: the "." drops and "bin/.." cancels itself.
  in.targetDir = "/src/app/./bin/..";
  in.outputDir = "/out";
  in.tempDir = "/tmp/qh-build";
  in.filesCount = 3;
  return in;
}

// Keeps the order, so ElementsAre also pins the sorting.
std::vector<std::string> names(const HookEnv& env) {
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name);
  return out;
}

TEST(HookEnvTest, BeforeStagesCarryNoArtifactPaths) {
  HookEnv env = baseHookEnv(sampleInput());
  EXPECT_THAT(names(env), ElementsAre("QH_APPID", "QH_ARCH", "QH_FILES_COUNT", "QH_NAME", "QH_OS", "QH_OUTPUT_DIR",
                                      "QH_PRODUCT", "QH_TARGET_DIR", "QH_TEMP_DIR", "QH_VERSION"));
  EXPECT_EQ(env[0].second, "");  // QH_APPID present even when empty
  EXPECT_EQ(env[7].second, "/src/app");
  EXPECT_EQ(env[2].second, "3");

  HookEnvInput after = sampleInput();
  // A zero count and the blank manifest path below drop their variables, while an empty QH_APPID
  // stays.
  after.filesCount = 0;
  after.setupPath = "/out/Demo-Setup-1.2.3.exe";
  after.updatePath = "/out/u.bin";
  after.manifestPath = " ";
  auto afterNames = names(baseHookEnv(after));
  EXPECT_THAT(afterNames, ::testing::Contains("QH_SETUP_PATH"));
  EXPECT_THAT(afterNames, ::testing::Contains("QH_UPDATE_PATH"));
  EXPECT_THAT(afterNames, ::testing::Not(::testing::Contains("QH_MANIFEST_PATH")));
  EXPECT_THAT(afterNames, ::testing::Not(::testing::Contains("QH_FILES_COUNT")));
}

TEST(RunHooksTest, VariablesOverrideInheritedOnesAndBlankCommandsAreNotNumbered) {
  TempDir dir;
  ScopedEnv inherited("QH_NAME", "inherited");
  // No setup path is set for this stage, so the parent's value must show through.
  ScopedEnv untouched("QH_SETUP_PATH", "from-parent");
  RecordingLogger logger;
  std::string out = dir.file("env.txt");
  Error err = runHooks(Context::background(), logger, "beforePack",
                       {"  ", "echo \"$QH_NAME|$QH_SETUP_PATH|${QH_APPID-unset}\"", "", "echo second >&2"},
                       baseHookEnv(sampleInput()));
  ASSERT_FALSE(err) << err.message();
  EXPECT_THAT(logger.lines(), ElementsAre("I: Running hook beforePack (1/2)", "I: Demo|from-parent|",
                                          "I: Running hook beforePack (2/2)", "I: second"));
}

TEST(RunHooksTest, FailureNamesTheStageTheExitStatusAndTheOutput) {
  RecordingLogger logger;
  // The first failure ends the run, so the second command never starts.
  Error quiet = runHooks(Context::background(), logger, "afterPack", {"exit 1", "echo never"}, {});
  EXPECT_EQ(quiet.message(), "hook afterPack failed: exit status 1");
  Error loud = runHooks(Context::background(), logger, "afterPack", {"echo broken; exit 3"}, {});
  EXPECT_EQ(loud.message(), "hook afterPack failed: exit status 3\nbroken");
  // One heading per call: a failed command's output goes into the error, not the log.
  EXPECT_EQ(logger.lines().size(), 2u);
}

TEST(RunHooksTest, LargeOutputDoesNotDeadlock) {
  RecordingLogger logger;
  // One mebibyte overfills a pipe, so output must be read while the command runs.
  Error err = runHooks(Context::background(), logger, "beforePack", {"head -c 1048576 /dev/zero | tr '\\0' x"}, {});
  ASSERT_FALSE(err) << err.message();
  // The 3 is the length of the "I: " prefix.
  EXPECT_EQ(logger.lines().back().size(), 3u + 1048576u);
}

TEST(RunHooksTest, CancellingKillsTheHookAndItsChildren) {
  TempDir dir;
  auto [ctx, cancel] = withCancel(Context::background());
  std::string pidFile = dir.file("pid");
  std::thread canceller([&, cancel = cancel] {
    // The redirection creates the file before the pid is in it, so wait for content, not
    // existence.
    qh::testing::waitUntil([&] { return !qh::testing::readFile(pidFile).empty(); });
    cancel();
  });
  RecordingLogger logger;
  // The final wait keeps the shell alive beside its sleep, so both have to be killed.
  Error err = runHooks(ctx, logger, "beforePack", {"sleep 300 & echo $! > " + pidFile + "; wait"}, {});
  canceller.join();
  EXPECT_THAT(err.message(), HasSubstr("hook beforePack failed: signal: killed"));
  // The sleep outlasts the wait below unless it was killed.
  pid_t child = std::stoi(qh::testing::readFile(pidFile));
  EXPECT_TRUE(qh::testing::waitUntil([&] { return qh::testing::processEnded(child); }));
}

}  // namespace
}  // namespace qh::packer
