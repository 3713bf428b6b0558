/*
 * Decides whether a text can stand unquoted in YAML and writes quoted forms. stringScalar asks
 * safeAsPlain, which first rules out words and numbers that a reader would take for another type
 * and then scans for characters that would end or split the scalar. A text that fails either test
 * is double-quoted. The functions share no state apart from one compiled pattern.
 */
#include "base/yaml_scalar.h"

#include <re2/re2.h>

#include "base/format.h"

namespace qh::yaml {

bool isNullWord(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// An empty result means that the text is no boolean word, which callers must tell from a contained
// false. Spelling is exact: "yEs" gives nothing.
std::optional<bool> boolWord(std::string_view t) {
  for (std::string_view w : {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})
    if (t == w) return true;
  for (std::string_view w : {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"})
    if (t == w) return false;
  return std::nullopt;
}

namespace {

// Numbers and timestamps as the YAML 1.1 type repository and the 1.2 core
// schema define them, together. RE2 matches in linear time without
// recursion, so a scalar of any length is safe.
const RE2& numberPattern() {
  // Compiled once, on first use. Under a full match "1:30" counts as sexagesimal, while "1.2.3"
  // fits no branch and stays a string.
  static const RE2 pattern(
      "[-+]?(0|[1-9][0-9_]*)"                              // decimal int
      "|[-+]?0[0-7_]+|0o[0-7]+"                            // octal
      "|[-+]?0x[0-9a-fA-F_]+|[-+]?0b[01_]+"                // hex, binary
      "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+(\\.[0-9_]*)?"     // sexagesimal
      "|[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+]?[0-9]+)?"  // float
      "|[-+]?[0-9][0-9_]*[eE][-+]?[0-9]+"                  // float without a dot
      "|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"  // timestamps
      "([Tt ]+[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?[ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?)?)?");
  return pattern;
}

bool isIndicator(char c) {
  switch (c) {
    case '-':
    case '?':
    case ':':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '#':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '\'':
    case '"':
    case '%':
    case '@':
    case '`':
      return true;
    default:
      return false;
  }
}

// Takes an unsigned char because a UTF-8 byte held in a signed char would be negative and pass for
// a control character. Tab counts as one here.
bool isBreakOrControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

bool resolvesAsNonString(std::string_view text) {
  // The test on boolWord is for presence, so "no" counts although its value is false.
  if (isNullWord(text) || boolWord(text) || text == "<<" || text == "=") return true;
  // The float branch of the pattern would accept a lone dot.
  if (text == "." || text.empty()) return false;
  char c = text[0];
  // Each branch of the pattern begins with a digit, a sign or a dot, so other texts skip the
  // match.
  bool numberish = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
  return numberish && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), numberPattern());
}

bool safeAsPlain(std::string_view text, bool flowContext) {
  if (text.empty() || resolvesAsNonString(text)) return false;
  if (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t') return false;
  if (text.starts_with("---") || text.starts_with("...")) return false;
  char first = text[0];
  if (isIndicator(first)) {
    // "-", "?" and ":" may start a plain scalar when a safe character follows.
    bool mayStart =
        (first == '-' || first == '?' || first == ':') && text.size() > 1 && text[1] != ' ' &&
        !(flowContext && (text[1] == ',' || text[1] == '[' || text[1] == ']' || text[1] == '{' || text[1] == '}'));
    if (!mayStart) return false;
  }
  for (size_t i = 0; i < text.size(); i++) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (isBreakOrControl(ch)) return false;
    // "a: b" and "a:" would read as mapping keys, while "a:b" passes.
    if (ch == ':' && (i + 1 == text.size() || text[i + 1] == ' ')) return false;
    if (ch == ':' && flowContext && i + 1 < text.size() &&
        std::string_view(",[]{}").find(text[i + 1]) != std::string_view::npos)
      return false;
    // A "#" after a space starts a comment and would cut the text: "a #b" is refused, "a#b" is
    // not.
    if (ch == '#' && i > 0 && text[i - 1] == ' ') return false;
    if (flowContext && std::string_view(",[]{}").find(static_cast<char>(ch)) != std::string_view::npos) return false;
    if (ch >= 0x80) {
      // Non-ASCII spaces and line separators would be trimmed or fold lines.
      if (text.substr(i).starts_with("\xc2\x85") || text.substr(i).starts_with("\xc2\xa0") ||
          text.substr(i).starts_with("\xe2\x80\xa8") || text.substr(i).starts_with("\xe2\x80\xa9") ||
          text.substr(i).starts_with("\xef\xbb\xbf"))
        return false;
    }
  }
  return true;
}

std::string doubleQuoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The byte 0x1b becomes \x1b; bytes from 0x80 up are copied as they are, which keeps UTF-8
        // intact.
        if (isBreakOrControl(c)) {
          out += format("\\x%02x", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> singleQuoted(std::string_view text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (isBreakOrControl(c)) return std::nullopt;
    if (c == '\'') out += '\'';
    out += static_cast<char>(c);
  }
  out += '\'';
  return out;
}

// The context matters: "a,b" stays plain in a block but is quoted inside brackets.
std::string stringScalar(std::string_view text, bool flowContext) {
  return safeAsPlain(text, flowContext) ? std::string(text) : doubleQuoted(text);
}

}  // namespace qh::yaml
