// Child processes: environment, output capture, stdin feeding, cancellation
// of the whole process group and exit texts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/context.h"
#include "base/process.h"
#include "base/strings.h"
#include "support/child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qh {
namespace {

using qh::testing::processEnded;
using qh::testing::waitUntil;

// Longer than any wait of these tests: a child that ends by itself after
// this long outlived what should have ended it.
const std::string kLongSleep = "sleep 600";

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;

// The script reaches sh as a single argument after -c, so quotes, pipes, redirections and "&" in
// it are the shell's to interpret. The two streams are merged unless a test asks for
// OutputMode::Separate.
ProcessSpec shell(const std::string& script, OutputMode mode = OutputMode::Combined) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", script};
  spec.output = mode;
  return spec;
}

TEST(ProcessTest, GivenVariablesReplaceInheritedOnesOnce) {
  qh::testing::ScopedEnv inherited("QH_PROCESS_TEST_VAR", "inherited");
  ProcessSpec spec = shell("env");
  // One name is given twice, with another between. The later value, "ours", has to win over both
  // "first" and the inherited one.
  spec.env = {{"QH_PROCESS_TEST_VAR", "first"}, {"QH_PROCESS_NEW_VAR", "new"}, {"QH_PROCESS_TEST_VAR", "ours"}};
  Result<ProcessResult> result = runProcess(Context::background(), spec);
  ASSERT_TRUE(result.ok()) << result.error().message();
  int seen = 0;
  // env prints a line for each entry, so a duplicate left in the child's environment would raise
  // the count above 1 even if its value were right.
  for (const std::string& line : split(result->output, "\n")) {
    if (line.rfind("QH_PROCESS_TEST_VAR=", 0) == 0) {
      ++seen;
      EXPECT_EQ(line, "QH_PROCESS_TEST_VAR=ours");
    }
  }
  EXPECT_EQ(seen, 1);
  EXPECT_TRUE(contains(result->output, "\nQH_PROCESS_NEW_VAR=new\n"));
  // Our own environment is untouched by the child's.
  EXPECT_EQ(std::getenv("QH_PROCESS_NEW_VAR"), nullptr);
}

TEST(ProcessTest, CapturesLargeOutputWithoutDeadlock) {
  // The streams are filled one after the other, each far beyond the usual 64 KiB of a Linux pipe.
  // A caller that read standard output to its end before touching standard error would leave the
  // second head blocked. The sizes differ by one byte, so swapped streams would show.
  const std::string script = "head -c 1048576 /dev/zero; head -c 1048577 /dev/zero >&2";
  Result<ProcessResult> split = runProcess(Context::background(), shell(script, OutputMode::Separate));
  ASSERT_TRUE(split.ok()) << split.error().message();
  EXPECT_EQ(split->output.size(), 1048576u);
  EXPECT_EQ(split->errorOutput.size(), 1048577u);

  Result<ProcessResult> combined = runProcess(Context::background(), shell(script));
  ASSERT_TRUE(combined.ok());
  // 1048576 + 1048577 bytes, both streams in one string.
  EXPECT_EQ(combined->output.size(), 2097153u);
  EXPECT_TRUE(combined->errorOutput.empty());
}

// Two separate pipes would carry no order between them, so "b", written to standard error, can
// stand between the others only if both streams share one.
TEST(ProcessTest, CombinedOutputKeepsTheOrderOfWrites) {
  Result<ProcessResult> result = runProcess(Context::background(), shell("echo a; echo b >&2; echo c"));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->output, "a\nb\nc\n");
}

TEST(ProcessTest, RunsInTheGivenDirectoryWithStdinFromDevNull) {
  TempDir dir;
  // wc counts what is left on standard input: 0 means an immediate end of file.
  ProcessSpec spec = shell("pwd; wc -c");
  spec.dir = dir.path();
  Result<ProcessResult> result = runProcess(Context::background(), spec);
  ASSERT_TRUE(result.ok());
  // The temporary directory may itself be reached through a symbolic link, hence the resolved
  // path. Trimming drops the padding some versions of wc print before the number.
  EXPECT_EQ(trim(split(result->output, "\n")[0]), fs::canonical(dir.path()).string());
  EXPECT_EQ(trim(split(result->output, "\n")[1]), "0");
}

TEST(ProcessTest, CancellingKillsTheWholeProcessGroup) {
  // A grandchild that holds the output pipe and leaves a mark if it lives
  // out its sleep.
  TempDir dir;
  std::string pidFile = dir.path() + "/grandchild.pid";
  std::string outlived = dir.path() + "/outlived";
  auto [ctx, cancel] = withCancel(Context::background());
  // runProcess blocks this thread, so another one cancels. It waits for the pid file first:
  // cancelled earlier, the shell might die before there was a grandchild to kill. cancel is a
  // structured binding, so it is captured as an explicit copy.
  std::thread canceller([&, cancel = cancel] {
    waitUntil([&] { return !readFile(pidFile).empty(); });
    cancel();
  });
  // The subshell runs in the background and $! is its pid; the second sleep keeps the shell itself
  // alive until the cancel. Killing only the shell would leave the subshell running.
  Result<ProcessResult> result =
      runProcess(ctx, shell("(" + kLongSleep + "; touch " + outlived + ") & echo $! > " + pidFile + "; " + kLongSleep));
  canceller.join();

  // A run cancelled after its start is still a result, with the signal as its exit text. Cancelled
  // before the start it is an error, as AContextDoneBeforeTheStartRunsNothing shows.
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->exitText(), "signal: killed");
  pid_t grandchild = std::stoi(readFile(pidFile));
  EXPECT_TRUE(waitUntil([&] { return processEnded(grandchild); })) << "grandchild " << grandchild << " still runs";
  EXPECT_FALSE(fs::exists(outlived)) << "the call waited for the grandchild to end by itself";
}

TEST(ProcessTest, ChildrenAndTheirChildrenDieWithTheProcessThatStartedThem) {
  // The child itself, a grandchild it waits for, and one it started in the
  // background: each writes its pid once it runs.
  struct Case {
    std::string name;
    std::string script;  // %s is the file for the pid
  } cases[] = {
      {"child", "echo $$ > %s.part && mv %s.part %s && exec " + kLongSleep},
      {"grandchild", "sh -c 'echo $$ > %s.part && mv %s.part %s && exec " + kLongSleep + "'; true"},
      {"background grandchild", "sh -c 'echo $$ > %s.part && mv %s.part %s && exec " + kLongSleep + "' & wait"},
  };
  // In each script the pid is written to a side file and then renamed, so a reader never sees half
  // a number. exec keeps the pid, which makes $$ the pid of the sleep. The "; true" keeps the
  // outer shell from replacing itself with its last command, which would turn the grandchild into
  // a child.
  for (const Case& c : cases) {
    TempDir dir;
    std::string pidFile = dir.path() + "/pid";
    std::string script = replaceAll(c.script, "%s", pidFile);
    // A stand-in for the tool: it starts a child and is then killed outright.
    pid_t tool = ::fork();
    ASSERT_GE(tool, 0);
    // The forked copy blocks in runProcess until it is killed. Should the call return, _exit keeps
    // the copy from running the rest of the test and removing the parent's directory.
    if (tool == 0) {
      (void)runProcess(Context::background(), shell(script));
      ::_exit(0);
    }
    // The kill has to come after the child has started, or there would be nothing to outlive the
    // tool.
    waitUntil([&] { return !readFile(pidFile).empty(); });
    ::kill(tool, SIGKILL);
    ::waitpid(tool, nullptr, 0);
    // std::stoi throws on an empty string, so a script that never wrote its pid has to stop the
    // test here.
    ASSERT_FALSE(readFile(pidFile).empty()) << c.name;
    pid_t child = std::stoi(readFile(pidFile));
    bool ended = waitUntil([&] { return processEnded(child); });
    // A survivor would sleep on for ten minutes, so it is ended before the failure is reported.
    if (!ended) ::kill(child, SIGKILL);
    EXPECT_TRUE(ended) << c.name << " " << child << " outlived the process that started it";
  }
}

TEST(ProcessTest, ATestPeerDiesWithATestThatAbortsBeforeItsEnd) {
  // The pipe carries the peer's pid from the forked process back to this one, which cannot
  // otherwise learn it.
  int pids[2];
  ASSERT_EQ(::pipe(pids), 0);
  // A stand-in for a test binary that aborts: it starts a peer and ends
  // without the peer's destructor.
  pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(pids[0]);
    // The shell prints its pid and then becomes the sleep, so the printed pid stays valid for the
    // whole life of the peer.
    auto* peer = new testing::BackgroundChild({"sh", "-c", "echo $$; exec " + kLongSleep});
    std::string line = peer->firstLine() + "\n";
    (void)!::write(pids[1], line.data(), line.size());
    ::_exit(1);
  }
  ::close(pids[1]);
  // Reading stops at the newline and not at end of file: the peer may have inherited the write
  // end, which would keep the pipe open as long as it lives.
  std::string line;
  char c;
  while (::read(pids[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(pids[0]);
  ::waitpid(test, nullptr, 0);
  ASSERT_FALSE(line.empty());
  pid_t peer = std::stoi(line);
  bool ended = waitUntil([&] { return processEnded(peer); });
  if (!ended) ::kill(peer, SIGKILL);
  EXPECT_TRUE(ended) << "peer " << peer << " outlived the test that started it";
}

TEST(ProcessTest, AContextDoneBeforeTheStartRunsNothing) {
  auto [ctx, cancel] = withCancel(Context::background());
  cancel();
  // "exit 0" would succeed if it ran, so the error can come only from the context.
  Result<ProcessResult> result = runProcess(ctx, shell("exit 0"));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is(result.error(), ErrCanceled));
}

TEST(ProcessTest, StdinThatIsNotReadNeitherKillsNorHangsTheCaller) {
  // SIGPIPE keeps its default action in this test process: a write to the
  // abandoned pipe that raised it would end the whole test run.
  const std::string input(200 * 1024, 'x');
  // The input is 204800 bytes, more than a Linux pipe holds by default, so it cannot all be
  // written unless the child reads. The scripts leave at once, keep the pipe open unread for a
  // while, read three bytes, and read everything.
  struct Case {
    std::string script;
    std::string wantOutput;
  } cases[] = {
      {"exit 0", ""},
      {"sleep 0.2", ""},
      {"head -c 3", "xxx"},
      {"wc -c", "204800\n"},
  };
  for (const Case& c : cases) {
    ProcessSpec spec = shell(c.script);
    spec.stdinData = input;
    Result<ProcessResult> result = runProcess(Context::background(), spec);
    ASSERT_TRUE(result.ok()) << c.script;
    // Input left unread is no failure: the exit status is the child's own.
    EXPECT_TRUE(result->success()) << c.script << ": " << result->exitText();
    EXPECT_EQ(trim(result->output), trim(c.wantOutput)) << c.script;
  }
}

TEST(ProcessTest, AGrandchildHoldingTheStreamsDoesNotHoldUsUp) {
  // The background sleep inherits the output pipe, so no end of file comes when the shell exits.
  // The call has to return on the end of the shell itself.
  ProcessSpec spec = shell(kLongSleep + " & echo $!");
  spec.stdinData = std::string(200 * 1024, 'x');
  Result<ProcessResult> result = runProcess(Context::background(), spec);
  ASSERT_TRUE(result.ok());
  pid_t grandchild = std::stoi(trim(result->output));
  // A normal return also leaves the rest of the process group alive, unlike a cancelled one.
  EXPECT_FALSE(processEnded(grandchild)) << "the call waited for the grandchild";
  ::kill(grandchild, SIGKILL);
}

TEST(ProcessTest, ExitTextsAndChildSignalDefaults) {
  // Like the tool: SIGPIPE ignored, and a blocked SIGTERM in this thread. The
  // child must still get default dispositions and an empty mask.
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
  sigset_t term, oldMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &oldMask);

  // An ignored signal and a blocked one both stay so across fork and exec. Without a reset in the
  // child, "kill -PIPE $$" would do nothing and "kill -TERM $$" would stay pending, so neither
  // shell would end by its signal.
  struct Case {
    std::string script;
    std::string want;
  } cases[] = {
      {"exit 0", "exit status 0"},
      {"exit 2", "exit status 2"},
      {"exit 255", "exit status 255"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -PIPE $$", "signal: broken pipe"},
      {"kill -USR1 $$", "signal: user defined signal 1"},
  };
  for (const Case& c : cases) {
    Result<ProcessResult> result = runProcess(Context::background(), shell(c.script));
    ASSERT_TRUE(result.ok()) << c.script;
    EXPECT_EQ(result->exitText(), c.want) << c.script;
    // The error is empty for status 0 alone and otherwise repeats the exit text.
    EXPECT_EQ(result->exitError().message(), c.want == "exit status 0" ? "" : c.want);
  }

  // Both settings belong to the test process and would leak into later tests; the one on unread
  // input counts on SIGPIPE having its default action.
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  ::signal(SIGPIPE, oldPipe);
}

TEST(ProcessTest, StartFailuresAreErrors) {
  ProcessSpec missing;
  missing.argv = {"qh-no-such-program"};
  EXPECT_EQ(runError(runProcess(Context::background(), missing)).message(),
            "executable \"qh-no-such-program\" not found in PATH");

  // The program exists, so the error can come only from the directory.
  ProcessSpec badDir = shell("true");
  badDir.dir = "/nonexistent/qh-dir";
  EXPECT_EQ(runError(runProcess(Context::background(), badDir)).message(),
            "chdir /nonexistent/qh-dir: no such file or directory");

  EXPECT_EQ(runError(runProcess(Context::background(), ProcessSpec{})).message(), "exec: no command");
}

TEST(ProcessTest, DetachedChildRunsOnItsOwn) {
  TempDir dir;
  std::string marker = dir.path() + "/marker";
  ProcessSpec spec = shell("echo started > " + marker);
  // startDetached returns an Error, which is false on success. It hands back no output, so the
  // marker file is the sign that the child ran.
  ASSERT_FALSE(startDetached(spec));
  // The shell creates the file before echo writes to it, so the wait is for content and not for
  // existence.
  waitUntil([&] { return !readFile(marker).empty(); });
  EXPECT_EQ(readFile(marker), "started\n");
  ProcessSpec missing;
  missing.argv = {"qh-no-such-program"};
  EXPECT_EQ(startDetached(missing).message(), "executable \"qh-no-such-program\" not found in PATH");
}

}  // namespace
}  // namespace qh
