/*
 * Text is measured and cut by terminal cells, one code point at a time. leadingCells decodes the
 * front of the text and gives both its cells and its bytes; displayWidth adds these up to the end,
 * while truncateToWidth stops before the limit would be passed. The widths come from two range
 * tables.
 */
#include "base/display_width.h"

#include <algorithm>
#include <iterator>

#include "base/utf8.h"

namespace qh {
namespace {

// Both ends are inclusive. A table must stay sorted and free of overlaps, because within()
// searches it by halving.
struct Range {
  int32_t first, last;
};

// Marks drawn over the character before them.
constexpr Range kCombining[] = {
    {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd},   {0x05bf, 0x05bf}, {0x05c1, 0x05c2}, {0x05c4, 0x05c5},
    {0x05c7, 0x05c7}, {0x0610, 0x061a}, {0x064b, 0x065f},   {0x0670, 0x0670}, {0x06d6, 0x06dc}, {0x06df, 0x06e4},
    {0x06e7, 0x06e8}, {0x06ea, 0x06ed}, {0x0711, 0x0711},   {0x0730, 0x074a}, {0x07a6, 0x07b0}, {0x07eb, 0x07f3},
    {0x0900, 0x0902}, {0x093a, 0x093a}, {0x093c, 0x093c},   {0x0941, 0x0948}, {0x094d, 0x094d}, {0x0951, 0x0957},
    {0x0962, 0x0963}, {0x0e31, 0x0e31}, {0x0e34, 0x0e3a},   {0x0e47, 0x0e4e}, {0x1160, 0x11ff}, {0x1ab0, 0x1aff},
    {0x1dc0, 0x1dff}, {0x200b, 0x200f}, {0x20d0, 0x20ff},   {0x302a, 0x302d}, {0x3099, 0x309a}, {0xfe00, 0xfe0f},
    {0xfe20, 0xfe2f}, {0xfeff, 0xfeff}, {0xe0100, 0xe01ef},
};

// East Asian wide and fullwidth characters, and emoji.
constexpr Range kWide[] = {
    {0x1100, 0x115f},   {0x2329, 0x232a},   {0x2e80, 0x303e},   {0x3040, 0xa4cf},   {0xac00, 0xd7a3},
    {0xf900, 0xfaff},   {0xfe10, 0xfe19},   {0xfe30, 0xfe6f},   {0xff00, 0xff60},   {0xffe0, 0xffe6},
    {0x1f300, 0x1f64f}, {0x1f900, 0x1f9ff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

template <size_t N>
bool within(const Range (&ranges)[N], int32_t rune) {
  // Finds the first range that does not end before rune, the only one that can hold it. In
  // kCombining, 0x0400 lands on 0x0483 to 0x0489, which starts later, so the answer is false.
  const Range* it = std::lower_bound(std::begin(ranges), std::end(ranges), rune,
                                     [](const Range& r, int32_t v) { return r.last < v; });
  return it != std::end(ranges) && it->first <= rune;
}

// The cells of the character at the start of text, and its bytes.
size_t leadingCells(std::string_view text, size_t* consumed) {
  int32_t rune = utf8::decodeRune(text, consumed);
  if (rune < 0) {
    *consumed = 1;
    // Stepping over one byte keeps the callers' loops moving through malformed text.
    return 1;
  }
  return static_cast<size_t>(runeWidth(rune));
}

}  // namespace

int runeWidth(int32_t rune) {
  // Must come first, as the tables overlap: 0x302a also lies in the wide range 0x2e80 to 0x303e,
  // yet takes no cell.
  if (within(kCombining, rune)) return 0;
  return within(kWide, rune) ? 2 : 1;
}

size_t displayWidth(std::string_view text) {
  size_t cells = 0;
  for (size_t i = 0; i < text.size();) {
    size_t consumed = 0;
    cells += leadingCells(text.substr(i), &consumed);
    i += consumed;
  }
  return cells;
}

std::string truncateToWidth(std::string_view text, size_t cells) {
  size_t used = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t consumed = 0;
    size_t width = leadingCells(text.substr(i), &consumed);
    // Two wide characters cut to 3 cells leave one, since 2 + 2 > 3. Marks of width 0 still pass
    // when the limit is reached.
    if (used + width > cells) break;
    used += width;
    i += consumed;
  }
  return std::string(text.substr(0, i));
}

}  // namespace qh
