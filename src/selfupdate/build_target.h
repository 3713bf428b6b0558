#pragma once
// The system and processor this executable was compiled for: the release
// it installs and updates to is the one built for the same pair.

#include <string>

#include "base/error.h"

namespace qh::selfupdate {

// "linux" or "windows" ("macos" on macOS); other systems are unsupported.
Result<std::string> cliPlatform();
// "amd64" for x86-64, "arm64" for AArch64.
std::string cliArch();
// The tool's executable file name here: "quillhaven", or "quillhaven.exe"
// on Windows.
std::string cliExecutableName();

// Whether the file at path is an executable this build runs: an ELF
// program of this build's class, byte order and processor (e_machine). A
// release mislabelled for another system or processor is refused before it
// can take the place of a working executable.
Error checkExecutableFormat(const std::string& path);

}  // namespace qh::selfupdate
