/*
 * Copies text rune by rune, writing an escape in place of each character that would act on a
 * terminal instead of showing. Both public functions run escapeControls and differ only in whether
 * line breaks and tabs pass. An escape looks the same as those characters typed in the input, so
 * the result is for display and cannot be turned back.
 */
#include "base/visible_text.h"

#include <cstdio>

#include "base/utf8.h"

namespace qh {
namespace {

void appendEscape(std::string& out, const char* form, uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, form, value);
  out += buf;
}

bool isLayout(std::string_view text, size_t i) {
  if (text[i] == '\n' || text[i] == '\t') return true;
  // A carriage return counts only right before a newline; alone it would let later text overwrite
  // the line.
  return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
}

// Characters that draw nothing themselves but reorder or split the text
// around them.
bool isInvisibleFormat(int32_t rune) {
  return (rune >= 0x200b && rune <= 0x200f) || (rune >= 0x202a && rune <= 0x202e) ||
         (rune >= 0x2066 && rune <= 0x2069) || rune == 0x2028 || rune == 0x2029 || rune == 0xfeff;
}

std::string escapeControls(std::string_view text, bool keepLayout) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t consumed = 0;
    int32_t rune = utf8::decodeRune(text.substr(i), &consumed);
    if (rune < 0) {
      // Prints the byte itself, since rune is -1 here and holds nothing of it.
      appendEscape(out, "\\x%02x", static_cast<unsigned char>(text[i]));
    } else if (rune < 0x20 || rune == 0x7f) {
      if (keepLayout && isLayout(text, i)) {
        out += text[i];
      } else {
        appendEscape(out, "\\x%02x", static_cast<uint32_t>(rune));
      }
    } else if ((rune >= 0x80 && rune <= 0x9f) || isInvisibleFormat(rune)) {
      appendEscape(out, "\\u%04x", static_cast<uint32_t>(rune));
    } else {
      out.append(text.substr(i, consumed));
    }
    i += rune < 0 ? 1 : consumed;
  }
  return out;
}

}  // namespace

std::string visibleText(std::string_view text) { return escapeControls(text, false); }

std::string visibleLines(std::string_view text) { return escapeControls(text, true); }

}  // namespace qh
