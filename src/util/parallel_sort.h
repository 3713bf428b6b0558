#pragma once
// std::sort on every core: the parts are sorted side by side, then merged
// pairwise, each round's merges side by side. The result is the one
// std::sort gives under a strict total order.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "util/threads.h"

namespace qh::util {

template <class T, class Less>
void parallelSort(std::vector<T>& items, Less less) {
  constexpr size_t kSmallestPart = 4096;
  const size_t parts = std::min(static_cast<size_t>(availableCores()), items.size() / kSmallestPart);
  const auto begin = items.begin();
  if (parts < 2) {
    std::sort(begin, items.end(), less);
    return;
  }
  std::vector<size_t> bounds(parts + 1);
  for (size_t i = 0; i <= parts; ++i) bounds[i] = items.size() * i / parts;
  Error failed = forEachIndex(parts, [&](size_t i) { std::sort(begin + bounds[i], begin + bounds[i + 1], less); });
  for (size_t width = 1; !failed && width < parts; width *= 2) {
    std::vector<size_t> lefts;
    for (size_t i = 0; i + width < parts; i += 2 * width) lefts.push_back(i);
    failed = forEachIndex(lefts.size(), [&](size_t k) {
      const size_t i = lefts[k];
      std::inplace_merge(begin + bounds[i], begin + bounds[i + width], begin + bounds[std::min(i + 2 * width, parts)],
                         less);
    });
  }
  // Without threads the work left undone is done here; any order sorts.
  if (failed) std::sort(begin, items.end(), less);
}

}  // namespace qh::util
