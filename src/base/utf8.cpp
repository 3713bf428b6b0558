/*
 * Decodes and encodes UTF-8 one rune at a time. The functions that walk a text all loop over
 * decodeRune and advance by the count it reports, which is at least 1 even for a bad byte, so each
 * loop ends on any input. A bad byte therefore counts as one rune when counting, replacing or
 * cutting.
 */
#include "base/utf8.h"

namespace qh::utf8 {

int32_t decodeRune(std::string_view s, size_t* consumed) {
  *consumed = 1;
  if (s.empty()) return -1;
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) return c;
  int need;
  uint32_t rune;
  uint32_t min;
  // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII; a
  // continuation byte standing first (0x80 to 0xbf) ends in -1 as well.
  if (c >= 0xc2 && c <= 0xdf) {
    need = 1, rune = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    need = 2, rune = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    need = 3, rune = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (s.size() < static_cast<size_t>(need) + 1) return -1;
  for (int k = 1; k <= need; ++k) {
    if ((b(k) & 0xc0) != 0x80) return -1;
    rune = (rune << 6) | (b(k) & 0x3f);
  }
  // Refuses overlong forms (e0 80 80 gives 0, below the min of 0x800), surrogates, and values past
  // the last code point (f4 90 80 80 gives 0x110000).
  if (rune < min || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return -1;
  *consumed = need + 1;
  return static_cast<int32_t>(rune);
}

void appendRune(std::string& out, uint32_t r) {
  // A value that UTF-8 cannot carry becomes U+FFFD, so what is appended is well formed.
  if (r > 0x10ffff || (r >= 0xd800 && r <= 0xdfff)) r = 0xfffd;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // U+00E9 gives c3 (0xc0 | 3), then a9 (0x80 | 0x29).
    out += static_cast<char>(0xc0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xe0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (r & 0x3f));
  }
}

size_t countRunes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t used;
    decodeRune(s.substr(i), &used);
    i += used;
    ++n;
  }
  return n;
}

bool valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t used;
    if (decodeRune(s.substr(i), &used) < 0) return false;
    i += used;
  }
  return true;
}

std::string sanitize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t used;
    if (decodeRune(s.substr(i), &used) < 0) {
      appendRune(out, 0xfffd);
    } else {
      out.append(s.substr(i, used));
    }
    i += used;
  }
  return out;
}

std::string truncateRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    size_t used;
    decodeRune(s.substr(i), &used);
    i += used;
  }
  return std::string(s.substr(0, i));
}

}  // namespace qh::utf8
