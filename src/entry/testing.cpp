// The test executable: service addresses come from the environment so the
// end-to-end tests can point the tool at local fakes, the stall limit of
// network requests can be shortened (QUILLHAVEN_TEST_STALL_LIMIT, whole
// seconds) so a stalled fake ends a run soon, the process can be killed at
// a named step of a command (QUILLHAVEN_TEST_KILL_AT) to show what a kill
// there leaves, or held there (QUILLHAVEN_TEST_HOLD_AT: it makes the file
// $QUILLHAVEN_TEST_HOLD.held and goes on once $QUILLHAVEN_TEST_HOLD exists)
// while a test runs another command beside it, and a few hidden commands
// exercise the shell's interrupt handling.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cmd/root.h"
#include "cmd/test_commands.h"

namespace {

std::string fromEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

qh::cmd::NetworkLimits networkLimitsFromEnv() {
  qh::cmd::NetworkLimits limits;
  std::string stall = fromEnv("QUILLHAVEN_TEST_STALL_LIMIT", "");
  if (!stall.empty()) limits.stall = std::chrono::seconds(std::strtol(stall.c_str(), nullptr, 10));
  return limits;
}

// Tells the test it is held, then waits for the test to let it go.
void holdUntilReleased(const std::string& release) {
  std::string held = release + ".held";
  ::close(::open(held.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  while (::access(release.c_str(), F_OK) != 0) ::usleep(20 * 1000);
}

void addTestHooks(qh::cli::Command& root, qh::cmd::App& app) {
  qh::cmd::addTestCommands(root, app);
  std::string killAt = fromEnv("QUILLHAVEN_TEST_KILL_AT", "");
  std::string holdAt = fromEnv("QUILLHAVEN_TEST_HOLD_AT", "");
  std::string release = fromEnv("QUILLHAVEN_TEST_HOLD", "");
  if (killAt.empty() && (holdAt.empty() || release.empty())) return;
  app.setStepHook([killAt, holdAt, release](std::string_view step) {
    if (step == killAt) ::raise(SIGKILL);
    if (step == holdAt && !release.empty()) holdUntilReleased(release);
  });
}

}  // namespace

int main(int argc, char** argv) {
  qh::cmd::ServiceAddresses addresses{
      fromEnv("QUILLHAVEN_TEST_API_BASE", "http://127.0.0.1:9/api"),
      fromEnv("QUILLHAVEN_TEST_AUTHORIZE_URL", "http://127.0.0.1:9/authorize"),
      fromEnv("QUILLHAVEN_TEST_RESOURCE_BASE", "http://127.0.0.1:9/static"),
      fromEnv("QUILLHAVEN_TEST_DOWNLOAD_DOMAIN", "http://127.0.0.1:9/download"),
      fromEnv("QUILLHAVEN_TEST_GITHUB_API_BASE", "http://127.0.0.1:9/github"),
  };
  return qh::cmd::execute(argc, argv, std::move(addresses), addTestHooks, networkLimitsFromEnv());
}
