#include "util/brace_expansion.h"

#include <algorithm>

namespace qh::util {
namespace {

struct BraceGroup {
  size_t start = 0;
  size_t end = 0;
  std::vector<std::string> alternatives;
  bool found = false;
};

// The first "{" and its group; only a closed group with a top-level ","
// counts, and when the first does not, no group is looked at.
BraceGroup findBraceGroup(std::string_view text) {
  BraceGroup group;
  group.start = text.find('{');
  if (group.start == std::string_view::npos) return group;
  int depth = 0;
  bool sawComma = false;
  std::string current;
  for (size_t i = group.start + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '}' && depth == 0) {
      group.end = i;
      group.alternatives.push_back(current);
      group.found = sawComma;
      if (!group.found) group.alternatives.clear();
      return group;
    }
    if (c == ',' && depth == 0) {
      group.alternatives.push_back(current);
      current.clear();
      sawComma = true;
      continue;
    }
    if (c == '{') ++depth;
    if (c == '}') --depth;
    current += c;
  }
  group.alternatives.clear();
  return group;
}

}  // namespace

std::vector<std::string> expandBracePatterns(const std::string& text) {
  BraceGroup group = findBraceGroup(text);
  if (!group.found) return {text};
  std::string prefix = text.substr(0, group.start);
  std::string suffix = text.substr(group.end + 1);
  std::vector<std::string> expanded;
  for (const std::string& alternative : group.alternatives) {
    for (std::string& each : expandBracePatterns(prefix + alternative + suffix)) expanded.push_back(std::move(each));
  }
  return expanded;
}

namespace {

// The expansions of a piece of a pattern, in two kinds: those in which
// every group was expanded ("full"), and those that reached a group that is
// not expanded (one without a top-level "," or an unclosed "{"), which keeps
// everything after it as written ("stopped"). A piece followed by another
// gives full * full2 full ones and stopped + full * stopped2 stopped ones;
// a group is the sum of its alternatives. Counts saturate at limit.
struct Count {
  uint64_t full = 1;
  uint64_t stopped = 0;

  void append(const Count& next, uint64_t limit) {
    stopped = std::min(stopped + full * next.stopped, limit);
    full = std::min(full * next.full, limit);
  }
  void add(const Count& other, uint64_t limit) {
    full = std::min(full + other.full, limit);
    stopped = std::min(stopped + other.stopped, limit);
  }
};

constexpr Count kStops{0, 1};

struct OpenGroup {
  Count alternatives{0, 0};  // the alternatives read so far
  Count current;             // the alternative being read
  bool sawComma = false;
};

}  // namespace

uint64_t countBraceExpansions(std::string_view text, uint64_t cap) {
  const uint64_t limit = cap + 1;
  Count whole;
  std::vector<OpenGroup> open;  // innermost last
  auto innermost = [&]() -> Count& { return open.empty() ? whole : open.back().current; };
  for (size_t i = text.find('{'); i < text.size(); ++i) {
    char c = text[i];
    if (c == '{') {
      open.emplace_back();
    } else if (c == ',' && !open.empty()) {
      open.back().alternatives.add(open.back().current, limit);
      open.back().current = Count{};
      open.back().sawComma = true;
    } else if (c == '}' && !open.empty()) {
      OpenGroup group = open.back();
      open.pop_back();
      group.alternatives.add(group.current, limit);
      innermost().append(group.sawComma ? group.alternatives : kStops, limit);
    }
  }
  if (!open.empty()) whole.append(kStops, limit);  // the outermost "{" is never closed
  return std::min(whole.full + whole.stopped, limit);
}

}  // namespace qh::util
