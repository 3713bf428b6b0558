/*
 * Finds the known word nearest to a typed one by counting byte edits, and gives nothing when the
 * nearest is too far or shared.
 */
#include "base/word_distance.h"

#include <algorithm>

#include "base/strings.h"

namespace qh {

size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // One row stands for the whole table: until overwritten, row[j] is the result for one
    // character less of a, and diagonal the one for one less of both.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string closestWord(std::string_view typed, const std::vector<std::string>& candidates) {
  std::string lowered = toLower(typed);
  size_t limit = std::min<size_t>(2, (typed.size() + 1) / 2);
  std::string best;
  // One past limit, so a word at exactly this distance only sets tied while best is still empty,
  // and the result is empty either way. For "a" limit is 1 and this is 2.
  size_t bestDistance = limit + 1;
  bool tied = false;
  for (const auto& candidate : candidates) {
    size_t distance = editDistance(lowered, toLower(candidate));
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
      tied = false;
    } else if (distance == bestDistance) {
      tied = true;
    }
  }
  return tied ? "" : best;
}

}  // namespace qh
