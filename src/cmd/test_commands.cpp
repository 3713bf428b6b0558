#include "cmd/test_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/format.h"
#include "cli/command.h"
#include "cmd/app.h"

namespace qh::cmd {
namespace {

void writeFile(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// Registers a slow clean-up that writes a marker file, says "ready", then
// waits for the interrupt and returns the context's error.
std::unique_ptr<cli::Command> waitForInterruptCmd(App& app) {
  auto cmd = std::make_unique<cli::Command>("__interrupt <marker-file>", "wait for an interrupt");
  cmd->hidden = true;
  cmd->args = cli::exactArgs(1);
  cmd->run = [&app](cli::Command& self, const cli::Args& args) -> Error {
    std::string marker = args[0];
    app.onInterrupt([marker] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      writeFile(marker, "cleaned\n");
    });
    self.out().write("ready\n");
    Context ctx = self.context();
    while (!ctx.done()) (void)ctx.waitFor(std::chrono::seconds(60));
    return errorf("waiting: %w", ctx.err());
  };
  return cmd;
}

// Allocates and touches the given number of bytes: for the shell's
// answer to memory running out.
std::unique_ptr<cli::Command> allocateCmd() {
  auto cmd = std::make_unique<cli::Command>("__allocate <bytes>", "allocate memory");
  cmd->hidden = true;
  cmd->args = cli::exactArgs(1);
  cmd->run = [](cli::Command& self, const cli::Args& args) -> Error {
    std::vector<char> block(std::stoull(args[0]), 'x');
    self.out().write(format("allocated %d bytes\n", block.size()));
    return {};
  };
  return cmd;
}

}  // namespace

void addTestCommands(cli::Command& root, App& app) {
  root.addCommand(waitForInterruptCmd(app));
  root.addCommand(allocateCmd());
}

}  // namespace qh::cmd
