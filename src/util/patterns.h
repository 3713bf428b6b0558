#pragma once
// File-selection patterns (the project's source.files): one glob per line
// in the manner of ignore files. "#" starts a comment, "!" negates, "*" and
// "?" stay within one folder, "**" crosses folders, "[...]" is a class and
// "{a,b}" lists alternatives. The last matching line decides.

#include <string>
#include <vector>

#include "base/error.h"

namespace qh::util {

// The files (relative paths, "/" or "\" separated) that the pattern lines
// select, normalised, in their original order. No patterns, or none that
// compiles, selects every file unchanged. A line whose brace groups expand
// to too many alternatives is an error naming the line, and so is the line
// that takes the alternatives of all lines together past their cap.
Result<std::vector<std::string>> filterFilesByPatterns(const std::vector<std::string>& files,
                                                       const std::vector<std::string>& patterns);

}  // namespace qh::util
