#include "util/patterns.h"

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string_view>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "util/brace_expansion.h"

namespace qh::util {

namespace {

struct IgnorePattern {
  bool negation = false;
  std::vector<std::unique_ptr<RE2>> matchers;
  std::string original;
};

// Backslashes to "/", leading "./" repeatedly, then one leading "/".
std::string stripLeading(std::string text) {
  text = path::toSlash(text);
  while (text.starts_with("./")) text.erase(0, 2);
  if (text.starts_with('/')) text.erase(0, 1);
  return text;
}

// A file as the patterns are matched against it.
std::string pathToMatch(std::string_view file) { return stripLeading(trim(file)); }

std::string normalizePattern(std::string_view text) {
  std::string pattern = trim(stripLeading(trim(text)));
  if (pattern.empty() || pattern.back() != '/') return pattern;
  pattern.pop_back();
  // A folder pattern selects everything at any depth below the folder.
  if (pattern.empty() || pattern == "**") return "**/*";
  return pattern + "/**/*";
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

// A pattern line may stand for at most this many brace alternatives, and
// the alternatives for at most this many bytes together; all lines together
// for at most kMaxBraceAlternativesInAll. Each alternative becomes a
// compiled expression (some kilobytes) that every file is matched against.
constexpr uint64_t kMaxBraceAlternatives = 1024;
constexpr uint64_t kMaxBraceExpansionBytes = 1 << 20;
constexpr uint64_t kMaxBraceAlternativesInAll = 4096;

// braced counts the alternatives of the lines with brace groups so far.
Error checkBraceExpansion(const std::string& line, std::string_view pattern, uint64_t& braced) {
  uint64_t count = countBraceExpansions(pattern, kMaxBraceAlternatives);
  if (count > kMaxBraceAlternatives) {
    return errorf("file pattern %q expands to more than %d alternatives", line, kMaxBraceAlternatives);
  }
  // A line without groups is used as it is.
  if (count <= 1) return {};
  // No alternative is longer than the pattern.
  if (count * pattern.size() > kMaxBraceExpansionBytes) {
    return errorf("file pattern %q expands to more than %d bytes", line, kMaxBraceExpansionBytes);
  }
  braced += count;
  if (braced > kMaxBraceAlternativesInAll) {
    return errorf("file patterns expand to more than %d alternatives together; the line %q goes past that",
                  kMaxBraceAlternativesInAll, line);
  }
  return {};
}

// No pattern for blank lines, comments and lines without a matcher.
Result<std::optional<IgnorePattern>> parseIgnorePattern(const std::string& line, uint64_t& braced) {
  std::string text = trim(line);
  if (text.empty() || text[0] == '#') return std::optional<IgnorePattern>();
  IgnorePattern pattern;
  pattern.original = line;
  if (text[0] == '!') {
    pattern.negation = true;
    text = trim(std::string_view(text).substr(1));
  }
  std::string normalized = normalizePattern(text);
  if (normalized.empty()) return std::optional<IgnorePattern>();
  if (Error err = checkBraceExpansion(line, normalized, braced)) return err;
  RE2::Options options;
  options.set_log_errors(false);
  for (const std::string& alternative : expandBracePatterns(normalized)) {
    std::string anchored = "^";
    anchored.append(globPatternToRegex(alternative)).append("$");
    auto matcher = std::make_unique<RE2>(anchored, options);
    if (matcher->ok()) pattern.matchers.push_back(std::move(matcher));
  }
  if (pattern.matchers.empty()) return std::optional<IgnorePattern>();
  return std::optional<IgnorePattern>(std::move(pattern));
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

Result<std::vector<std::string>> filterFilesByPatterns(const std::vector<std::string>& files,
                                                       const std::vector<std::string>& patterns) {
  if (files.empty() || patterns.empty()) return files;
  std::vector<IgnorePattern> matcher;
  bool hasPositive = false;
  uint64_t braced = 0;
  for (const std::string& line : patterns) {
    // A positive line counts even when it compiles to nothing (such as "/").
    hasPositive = hasPositive || isPositiveLine(line);
    Result<std::optional<IgnorePattern>> pattern = parseIgnorePattern(line, braced);
    if (!pattern.ok()) return pattern.error();
    if (*pattern) matcher.push_back(std::move(**pattern));
  }
  if (matcher.empty()) return files;

  std::vector<std::string> selected;
  for (const std::string& file : files) {
    std::string path = pathToMatch(file);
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
