/*
 * Reports unknown keys in the order they are written, even when the values are decoded in another
 * order. The constructor and beginValue note how long the shared list is at their time, and finish
 * uses those marks to cut the reports into one piece per value and put each back at its key.
 * Without a list nothing is recorded.
 */
#include "config/unknown_keys.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/word_distance.h"

namespace qh::config {

UnknownKeyCollector::UnknownKeyCollector(std::vector<UnknownKey>* out, bool ignoreCase, std::string prefix)
    : out_(out), ignoreCase_(ignoreCase), prefix_(std::move(prefix)), start_(out ? out->size() : 0) {}

void UnknownKeyCollector::beginValue(const std::string& knownKey) {
  if (out_) values_.push_back({knownKey, out_->size()});
}

bool UnknownKeyCollector::matches(const std::string& knownKey, const std::string& writtenKey) const {
  return ignoreCase_ ? equalFold(knownKey, writtenKey) : knownKey == writtenKey;
}

void UnknownKeyCollector::finish(const std::vector<std::string>& written, const std::vector<std::string>& known) {
  if (!out_) return;
  std::vector<UnknownKey> inside(out_->begin() + static_cast<ptrdiff_t>(start_), out_->end());
  out_->resize(start_);
  std::vector<bool> placed(values_.size());
  auto place = [&](size_t i) {
    // A piece ends where the next value began. With start_ 2, values starting at 2 and 5 and four
    // reports inside, the pieces are 0 to 3 and 3 to 4 of inside.
    size_t end = i + 1 < values_.size() ? values_[i + 1].start : start_ + inside.size();
    out_->insert(out_->end(), inside.begin() + static_cast<ptrdiff_t>(values_[i].start - start_),
                 inside.begin() + static_cast<ptrdiff_t>(end - start_));
    placed[i] = true;
  };
  for (const auto& key : written) {
    auto k = std::find_if(known.begin(), known.end(), [&](const std::string& k) { return matches(k, key); });
    if (k == known.end()) {
      std::string closest = closestWord(key, known);
      out_->push_back({prefix_ + key, closest.empty() ? "" : prefix_ + closest});
      continue;
    }
    // One key may have begun several values, so the loop goes on after a match; placed keeps a key
    // written twice from copying its reports again.
    for (size_t i = 0; i < values_.size(); ++i)
      if (!placed[i] && values_[i].key == *k) place(i);
  }
  // Reports of values whose key was not among the written ones go to the end instead of being
  // lost.
  for (size_t i = 0; i < values_.size(); ++i)
    if (!placed[i]) place(i);
}

std::string describeUnknownKey(const UnknownKey& key) {
  if (key.closest.empty()) return format("unknown key %s", key.path);
  return format("unknown key %s (did you mean %s?)", key.path, key.closest);
}

}  // namespace qh::config
