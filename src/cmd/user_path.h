#pragma once
// The install folder and the user's PATH. PATH here comes from the shell's
// start-up files, which the tool does not edit: when the folder is missing
// from it, the line to add is printed instead.

#include <string>
#include <string_view>

#include "util/output.h"

namespace qh::cmd {

// Reports whether dir is on the environment's PATH; when it is not, warns
// and prints the manual instructions. Never fails the command.
void addToPathPosix(util::Output& out, const std::string& dir);
void printManualPathInstructions(util::Output& out, const std::string& dir);

// dir is an entry of the ":"-separated list, both cleaned lexically; letter
// case counts.
bool containsPath(std::string_view list, std::string_view dir);

// text for the inside of a POSIX shell double-quoted word: $ ` " and \ are
// escaped, so the shell takes every character as it is.
std::string escapeForDoubleQuotes(std::string_view text);

}  // namespace qh::cmd
