/*
 * Trims, compares, splits, joins and searches text, giving results as new strings. White space is
 * judged by code point, so trim decodes UTF-8 at both ends, and isBlank and firstNonBlank rest on
 * it. The letter-case helpers go byte by byte over ASCII instead, which leaves the bytes of other
 * characters as they are.
 */
#include "base/strings.h"

#include "base/utf8.h"

namespace qh {
namespace {

bool isSpaceRune(int32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200a;
  }
}

}  // namespace

std::string trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t used;
    int32_t r = utf8::decodeRune(s.substr(start), &used);
    if (!isSpaceRune(r)) break;
    start += used;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last rune.
    size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(s[back]) & 0xc0) == 0x80 && end - back < 4) --back;
    size_t used;
    int32_t r = utf8::decodeRune(s.substr(back, end - back), &used);
    // The decoded rune must end exactly at end, otherwise the trim stops there. For "a" followed
    // by U+3000 (three bytes), end is 4, back goes down to 1, the decode uses 3 bytes and end
    // becomes 1.
    if (back + used != end || !isSpaceRune(r)) break;
    end = back;
  }
  return std::string(s.substr(start, end - start));
}

bool isBlank(std::string_view s) { return trim(s).empty(); }

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so texts of different lengths cannot be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator gives one string per byte, and no strings for an empty text. Otherwise
  // empty parts are kept: "a,,b" split at "," gives "a", "" and "b", and an empty text gives one
  // empty part.
  if (sep.empty()) {
    for (char c : s) out.emplace_back(1, c);
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty from would match at start again and again without moving on.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(s.substr(start, at - start));
    out.append(to);
    // The search goes on behind the match in s, so inserted text is not searched: "aaa" with "aa"
    // replaced by "a" gives "aa".
    start = at + from.size();
  }
  out.append(s.substr(start));
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string firstNonBlank(std::initializer_list<std::string_view> values) {
  for (auto v : values) {
    std::string t = trim(v);
    if (!t.empty()) return t;
  }
  return "";
}

}  // namespace qh
