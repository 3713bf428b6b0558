#pragma once
// Brace alternatives of file-selection patterns: "{a,b}" stands for a and b.
// Only the first "{" of a pattern is looked at: when its group is not closed
// or has no top-level ",", the braces are ordinary characters and later
// groups are not expanded either. Each alternative is expanded again, so
// every group of a pattern multiplies the number of patterns.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qh::util {

// Every pattern text stands for, in order; duplicates are kept.
std::vector<std::string> expandBracePatterns(const std::string& text);

// expandBracePatterns(text).size(), computed in one pass without expanding;
// any count above cap comes out as cap + 1.
uint64_t countBraceExpansions(std::string_view text, uint64_t cap);

}  // namespace qh::util
