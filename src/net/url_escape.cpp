/*
 * Encodes text byte by byte for request addresses and decodes it again. The three escape functions
 * share percentEncode and differ in the bytes they keep and in how a blank is written;
 * percentDecode reverses the "%" form but leaves "+" as it is.
 */
#include "net/url_escape.h"

#include "base/format.h"

namespace qh::net {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

template <class KeepFn>
std::string percentEncode(std::string_view text, KeepFn keep, bool blankAsPlus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else if (c == ' ' && blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      // The unsigned byte keeps both indexes within 0 to 15: 0xE9 gives 14 and 9, so "%E9".
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string escapePathSegment(std::string_view text) {
  if (!text.empty() && text.find_first_not_of('.') == std::string_view::npos) {
    return percentEncode(
        text, [](unsigned char) { return false; }, false);
  }
  auto keep = [](unsigned char c) {
    return isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
  };
  return percentEncode(text, keep, false);
}

std::string escapeQueryValue(std::string_view text) { return percentEncode(text, isUnreserved, true); }

std::string escapeUnreserved(std::string_view text) { return percentEncode(text, isUnreserved, false); }

Result<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with 2 < 3, while "%4" gives -1 and so
    // the error, without a read past the end.
    int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) return errorf("invalid URL escape %q", text.substr(i, 3));
    out += static_cast<char>(high * 16 + low);
    // Skips the two digits, and the decoded byte is not looked at again: "%2541" gives "%41".
    i += 2;
  }
  return out;
}

}  // namespace qh::net
