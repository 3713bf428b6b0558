#pragma once
// Adding the install folder to the user's Path through PowerShell, and the
// manual instructions when that cannot be done.

#include <string>
#include <string_view>

#include "util/output.h"

namespace qh::cmd {

// Reads the user Path, adds dir unless it is listed, writes it back. Every
// failure only warns and prints the manual instructions.
void addToPathWindows(util::Output& out, const std::string& dir);
void printManualPathInstructions(util::Output& out, const std::string& dir);

// dir is an entry of the ";"-separated list (double-quoted parts may hold
// ";"), both cleaned lexically; letter case counts.
bool containsPath(std::string_view list, std::string_view dir);

// A PowerShell single-quoted literal of text: every quotation mark that
// PowerShell reads as a single quote is doubled, so nothing in it is expanded.
std::string powerShellLiteral(std::string_view text);

}  // namespace qh::cmd
