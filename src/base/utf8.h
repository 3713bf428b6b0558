#pragma once
// Small UTF-8 helpers.

#include <cstdint>
#include <string>
#include <string_view>

namespace qh::utf8 {

// Decodes the rune at the start of text; returns -1 for an invalid or
// truncated sequence (consumed is then 1).
int32_t decodeRune(std::string_view text, size_t* consumed);
void appendRune(std::string& out, uint32_t rune);
size_t countRunes(std::string_view text);
bool valid(std::string_view text);
// Replaces every invalid byte with U+FFFD.
std::string sanitize(std::string_view text);
// The first n runes of text.
std::string truncateRunes(std::string_view text, size_t n);

}  // namespace qh::utf8
