#pragma once
// Shell completion: the `completion` command with its four scripts, and the
// hidden request command those scripts call.

#include "cli/command.h"

namespace qh::cli {

inline constexpr const char* kCompleteCommandName = "__complete";

void addCompletionCommand(Command& root);

// Answers one completion request: args are the words typed so far, the last
// one being the word to complete. Prints one candidate a line ("name\thelp"),
// or the line ":files" when the word is the value of a flag that names a
// file, for the shell to complete file names. Never reads standard input
// and never runs a command's hooks.
Error runCompletionRequest(Command& root, const Args& args);

}  // namespace qh::cli
