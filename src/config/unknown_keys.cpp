#include "config/unknown_keys.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/word_distance.h"

namespace qh::config {

void collectUnknownKeys(const std::vector<std::string>& written, const std::vector<std::string>& known, bool ignoreCase,
                        const std::string& prefix, std::vector<UnknownKey>& out) {
  for (const auto& key : written) {
    bool matched = std::any_of(known.begin(), known.end(),
                               [&](const std::string& k) { return ignoreCase ? equalFold(k, key) : k == key; });
    if (matched) continue;
    std::string closest = closestWord(key, known);
    out.push_back({prefix + key, closest.empty() ? "" : prefix + closest});
  }
}

std::string describeUnknownKey(const UnknownKey& key) {
  if (key.closest.empty()) return format("unknown key %s", key.path);
  return format("unknown key %s (did you mean %s?)", key.path, key.closest);
}

}  // namespace qh::config
