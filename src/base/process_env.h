#pragma once
// The environment of a child process: ours, with given variables replacing
// same-named ones in place and new ones added at the end, each name once.

#include <string>
#include <utility>
#include <vector>

namespace qh {

// The process's own environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// inherited with overrides applied; a name that occurs several times (in
// either list) ends up once, holding its last value.
std::vector<std::string> mergeEnvironment(const std::vector<std::string>& inherited,
                                          const std::vector<std::pair<std::string, std::string>>& overrides);

}  // namespace qh
