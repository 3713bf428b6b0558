#include "base/json.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/format.h"
#include "base/json_writer.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace qh::json {
namespace {

// Bytes a string literal holds as they are: printable ASCII but the quote,
// the backslash and the three characters HTML treats specially.
bool isPlain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

// One rune that is not plain, read from bytes; rune is negative for an
// invalid byte.
void appendEscaped(std::string& out, int32_t rune, std::string_view bytes) {
  static const char* hex = "0123456789abcdef";
  switch (rune) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case 0x2028:
      out += "\\u2028";
      return;
    case 0x2029:
      out += "\\u2029";
      return;
    default:
      break;
  }
  if (rune < 0) {
    out += "\\ufffd";
  } else if (rune < 0x20 || rune == '<' || rune == '>' || rune == '&') {
    out += "\\u00";
    out += hex[rune >> 4];
    out += hex[rune & 15];
  } else {
    out.append(bytes);  // valid UTF-8 as read
  }
}

// 1-based line and column of a byte offset.
std::pair<size_t, size_t> lineAndColumn(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Where the reader looks for the first value: past a UTF-8 byte-order mark
// at the very start and then whitespace, the two things it skips; npos when
// nothing follows.
size_t firstValueStart(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  size_t start = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  return text.find_first_not_of(" \t\r\n", start);
}

// The offset of the first "[" or "{" that opens a level deeper than
// kMaxDepth, or npos. Brackets inside strings do not count; the text need
// not be valid JSON. With firstValueOnly the scan ends with the first
// value, as a reader that stops there does.
size_t tooDeepAt(std::string_view text, bool firstValueOnly) {
  if (firstValueOnly) {
    size_t start = firstValueStart(text);
    if (start == std::string_view::npos || (text[start] != '[' && text[start] != '{')) return std::string_view::npos;
  }
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      if (--depth == 0 && firstValueOnly) break;
    }
  }
  return std::string_view::npos;
}

// Refuses text nested deeper than kMaxDepth before any parser sees it:
// copies of parsed values recurse once per level.
Error checkDepth(std::string_view text, bool firstValueOnly) {
  size_t deep = tooDeepAt(text, firstValueOnly);
  if (deep == std::string_view::npos) return {};
  auto [line, column] = lineAndColumn(text, deep);
  return errorf("JSON nests deeper than %d levels at line %d, column %d", kMaxDepth, line, column);
}

template <class J>
Result<J> parseAny(std::string_view text) {
  if (Error err = checkDepth(text, false)) return err;
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    size_t offset = e.byte == 0 ? 0 : e.byte - 1;
    if (offset > text.size()) offset = text.size();
    auto [line, column] = lineAndColumn(text, offset);
    if (offset >= text.size()) return errorf("unexpected end of JSON input at line %d, column %d", line, column);
    return errorf("invalid JSON at line %d, column %d", line, column);
  } catch (const std::exception&) {
    return newError("invalid JSON");
  }
}

template <class J>
const J* findAny(const J& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

}  // namespace

std::string quoteString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text);
  return out;
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    size_t plain = i;
    while (plain < text.size() && isPlain(static_cast<unsigned char>(text[plain]))) ++plain;
    out.append(text.substr(i, plain - i));
    if (plain == text.size()) break;
    size_t used;
    int32_t rune = utf8::decodeRune(text.substr(plain), &used);
    appendEscaped(out, rune, text.substr(plain, used));
    i = plain + used;
  }
  out += '"';
}

std::string encode(const nlohmann::ordered_json& value, int indent) {
  Writer out(indent);
  out.value(value);
  return out.take();
}

std::string encode(const nlohmann::json& value, int indent) {
  Writer out(indent);
  out.value(value);
  return out.take();
}

Result<nlohmann::json> parse(std::string_view text) { return parseAny<nlohmann::json>(text); }
Result<nlohmann::ordered_json> parseOrdered(std::string_view text) { return parseAny<nlohmann::ordered_json>(text); }

Result<nlohmann::json> parseFirstValue(std::string_view text) {
  if (Error err = checkDepth(text, true)) return err;
  std::istringstream in{std::string(text)};
  nlohmann::json value;
  try {
    in >> value;
    return value;
  } catch (const std::exception&) {
  }
  Result<nlohmann::json> whole = parse(text);  // for its message
  if (!whole.ok()) return whole.error();
  return newError("invalid JSON");
}

const nlohmann::json* findMember(const nlohmann::json& obj, std::string_view key) { return findAny(obj, key); }
const nlohmann::ordered_json* findMember(const nlohmann::ordered_json& obj, std::string_view key) {
  return findAny(obj, key);
}

}  // namespace qh::json
