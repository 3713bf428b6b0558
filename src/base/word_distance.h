#pragma once
// How far apart two words are, for telling a user which known word a
// mistyped one may have meant.

#include <string>
#include <string_view>
#include <vector>

namespace qh {

// The fewest single-character insertions, deletions and replacements that
// turn a into b.
size_t editDistance(std::string_view a, std::string_view b);

// The one candidate close to typed, letter case ignored: at most two edits
// away, and at most half as many edits as typed has characters (rounded
// up). Empty when none is close, or when two are equally close.
std::string closestWord(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace qh
