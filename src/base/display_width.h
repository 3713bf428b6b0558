#pragma once
// How many terminal cells a text takes: wide East Asian characters (and
// emoji) take two, combining marks none, every other character one. For
// lining up columns of text that may come from anywhere.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qh {

// The cells of one character.
int runeWidth(int32_t rune);
// The cells of a text; a byte that is not UTF-8 counts as one.
size_t displayWidth(std::string_view text);
// The longest start of text that takes at most cells cells; a character is
// never split, and marks drawn over the last kept one stay with it.
std::string truncateToWidth(std::string_view text, size_t cells);

}  // namespace qh
