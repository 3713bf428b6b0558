/*
 * Builds a child's environment in two steps: currentEnvironment copies the process's own entries,
 * and mergeEnvironment lays the overrides over them.
 */
#include "base/process_env.h"

#include <string_view>
#include <unordered_map>

extern char** environ;

namespace qh {

namespace {

std::string_view nameOf(std::string_view entry) {
  // An entry without "=" counts as a name as a whole.
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

std::vector<std::string> mergeEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> merged;
  std::unordered_map<std::string, size_t> position;
  auto put = [&](std::string entry) {
    std::string name(nameOf(entry));
    // merged.size() is the slot the entry takes if its name is new; otherwise it->second keeps the
    // first slot. A=1, B=2 with override A=3 gives A=3, B=2.
    auto [it, added] = position.try_emplace(name, merged.size());
    if (added) {
      merged.push_back(std::move(entry));
    } else {
      merged[it->second] = std::move(entry);
    }
  };
  merged.reserve(inherited.size() + overrides.size());
  for (const std::string& entry : inherited) put(entry);
  for (const auto& [name, value] : overrides) put(name + "=" + value);
  return merged;
}

}  // namespace qh
