#pragma once
// How many terminal cells a text takes: wide East Asian characters (and
// emoji) take two, combining marks none, every other character one. For
// lining up columns of text that may come from anywhere.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qh {

// The cells of one character.
int runeWidth(int32_t rune);
// The cells of a text; a byte that is not UTF-8 counts as one.
size_t displayWidth(std::string_view text);

}  // namespace qh
