#include "util/patterns.h"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string_view>

#include "base/strings.h"

namespace qh::util {

namespace {

struct BraceGroup {
  size_t start = 0;
  size_t end = 0;
  std::vector<std::string> alternatives;
  bool found = false;
};

struct IgnorePattern {
  bool negation = false;
  std::vector<std::unique_ptr<RE2>> matchers;
  std::string original;
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Backslashes to "/", leading "./" repeatedly, then one leading "/".
std::string stripLeading(std::string text) {
  text = replaceAll(text, "\\", "/");
  while (startsWith(text, "./")) text.erase(0, 2);
  if (startsWith(text, "/")) text.erase(0, 1);
  return text;
}

std::string normalizeRelativePath(std::string_view text) { return stripLeading(trim(text)); }

std::string normalizePattern(std::string_view text) {
  std::string pattern = trim(stripLeading(trim(text)));
  if (pattern.empty() || pattern.back() != '/') return pattern;
  pattern.pop_back();
  // A folder pattern selects everything at any depth below the folder.
  if (pattern.empty() || pattern == "**") return "**/*";
  return pattern + "/**/*";
}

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

// Length of the UTF-8 sequence that starts with byte c (1 for ASCII and
// stray bytes), so characters outside ASCII are quoted whole.
size_t sequenceLength(unsigned char c) {
  if (c >= 0xF0) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}

std::string quoted(std::string_view text) { return RE2::QuoteMeta(re2::StringPiece(text.data(), text.size())); }

// The class starting at pattern[open] == '['; second is the index of the
// last character consumed. Without a closing "]" or members, the "[" is a
// literal character.
std::pair<std::string, size_t> globCharClassToRegex(std::string_view pattern, size_t open) {
  size_t close = pattern.find(']', open + 2);
  if (open + 1 >= pattern.size() || close == std::string_view::npos) return {"\\[", open};
  std::string_view members = pattern.substr(open + 1, close - open - 1);
  bool negated = !members.empty() && (members[0] == '!' || members[0] == '^');
  if (negated) members.remove_prefix(1);
  if (members.empty()) return {"\\[", open};
  return {std::string(negated ? "[^" : "[") + std::string(members) + "]", close};
}

std::string globPatternToRegex(std::string_view pattern) {
  if (pattern.find_first_of("*?[]{}") == std::string_view::npos) {
    // A plain name: the file or folder itself and everything below it.
    return quoted(pattern) + "(?:/.*)?";
  }
  std::string expression;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '*') {
      bool doubleStar = i + 1 < pattern.size() && pattern[i + 1] == '*' && (i == 0 || pattern[i - 1] == '/');
      if (doubleStar && i + 2 < pattern.size() && pattern[i + 2] == '/') {
        expression += "(?:[^/]+/)*";
        i += 3;
      } else if (doubleStar && i + 2 == pattern.size()) {
        expression += ".*";
        i += 2;
      } else {
        expression += "[^/]*";
        ++i;
      }
    } else if (c == '?') {
      expression += "[^/]";
      ++i;
    } else if (c == '[') {
      auto [cls, last] = globCharClassToRegex(pattern, i);
      expression += cls;
      i = last + 1;
    } else {
      size_t length = std::min(sequenceLength(static_cast<unsigned char>(c)), pattern.size() - i);
      expression += quoted(pattern.substr(i, length));
      i += length;
    }
  }
  return expression;
}

std::optional<IgnorePattern> parseIgnorePattern(const std::string& line) {
  std::string text = trim(line);
  if (text.empty() || text[0] == '#') return std::nullopt;
  IgnorePattern pattern;
  pattern.original = line;
  if (text[0] == '!') {
    pattern.negation = true;
    text = trim(std::string_view(text).substr(1));
  }
  std::string normalized = normalizePattern(text);
  if (normalized.empty()) return std::nullopt;
  RE2::Options options;
  options.set_log_errors(false);
  for (const std::string& alternative : expandBracePatterns(normalized)) {
    auto matcher = std::make_unique<RE2>("^" + globPatternToRegex(alternative) + "$", options);
    if (matcher->ok()) pattern.matchers.push_back(std::move(matcher));
  }
  if (pattern.matchers.empty()) return std::nullopt;
  return pattern;
}

bool matchPattern(const IgnorePattern& pattern, const std::string& path) {
  for (const auto& matcher : pattern.matchers) {
    if (RE2::FullMatch(path, *matcher)) return true;
  }
  return false;
}

bool isPositiveLine(const std::string& line) {
  std::string text = trim(line);
  return !text.empty() && text[0] != '#' && text[0] != '!';
}

}  // namespace

std::vector<std::string> filterFilesByPatterns(const std::vector<std::string>& files,
                                               const std::vector<std::string>& patterns) {
  if (files.empty() || patterns.empty()) return files;
  std::vector<IgnorePattern> matcher;
  bool hasPositive = false;
  for (const std::string& line : patterns) {
    // A positive line counts even when it compiles to nothing (such as "/").
    hasPositive = hasPositive || isPositiveLine(line);
    if (auto pattern = parseIgnorePattern(line)) matcher.push_back(std::move(*pattern));
  }
  if (matcher.empty()) return files;

  std::vector<std::string> selected;
  for (const std::string& file : files) {
    std::string path = normalizeRelativePath(file);
    if (path.empty()) continue;
    bool included = !hasPositive;
    for (const IgnorePattern& pattern : matcher) {
      if (matchPattern(pattern, path)) included = !pattern.negation;
    }
    if (included) selected.push_back(std::move(path));
  }
  return selected;
}

}  // namespace qh::util
