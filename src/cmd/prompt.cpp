/*
 * Writes a fixed reference text and a closing newline to the command's own output, without needing
 * a project file, credentials or the service.
 */
#include "cmd/prompt.h"

#include "cmd/quick_reference.h"

namespace qh::cmd {

std::unique_ptr<cli::Command> newPromptCmd() {
  auto cmd = std::make_unique<cli::Command>(
      "prompt", "Print AI prompt", "Print a prompt to help an AI understand how to configure and use QuillHaven.");
  cmd->run = [](cli::Command& self, const cli::Args&) -> Error {
    self.out().write(std::string(kQuickReferenceText) + "\n");
    return Error();
  };
  return cmd;
}

}  // namespace qh::cmd
