#pragma once
// Running Windows programs on this host through Wine: recognising them,
// finding Wine, its prefix, and the environment it runs in.

#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace qh::packer::wine {

#ifdef _WIN32
inline constexpr bool kWindowsHost = true;
#else
inline constexpr bool kWindowsHost = false;
#endif

// A file that starts with the "MZ" header of DOS and Windows executables.
bool isWindowsExecutable(const std::string& path);

// True when the program must run through Wine here: a Windows executable
// on a host that is not Windows.
bool needsWine(const std::string& program);

// QUILLHAVEN_WINE (a file, else a command on PATH), else "wine" on PATH.
Result<std::string> findWine();

// The prefix Wine uses: WINEPREFIX, else ~/.wine; empty when neither
// names a folder.
std::string prefixDir();

// What Wine's own environment adds: WINEDEBUG=-all unless the user set
// WINEDEBUG, so Wine's diagnostics do not bury the program's output.
std::vector<std::pair<std::string, std::string>> quietEnvironment();

}  // namespace qh::packer::wine
