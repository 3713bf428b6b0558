#pragma once
// Finding a Windows SDK tool (makeappx, signtool): an explicit path is only
// checked; a bare name is looked up on PATH, then under
// <ProgramFiles>/Windows Kits/10/bin/<version>/<arch>, newest version first,
// then in the App Certification Kit folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::util {

Result<std::string> resolveWindowsSDKToolPath(std::string_view name);

// The trimmed, cleaned values of programFiles(x86) and ProgramFiles, in that
// order, blanks and repeats left out.
std::vector<std::string> windowsSDKSearchRoots();

// The first candidate file under root's SDK folders; empty when none.
std::string findWindowsSDKToolInRoot(const std::string& root, const std::vector<std::string>& candidates);

// Numbers first (missing parts count as 0), then the plain text: -1, 0 or 1.
int compareWindowsSDKVersion(std::string_view a, std::string_view b);
// The "."-separated integers; {0} when any part is not one or none is left.
std::vector<int64_t> parseWindowsSDKVersion(std::string_view text);

}  // namespace qh::util
