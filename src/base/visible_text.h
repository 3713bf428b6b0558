#pragma once
// Text made safe to show on a terminal: a control character, an invisible
// format character (and a byte that is not UTF-8) is written as an escape
// instead of reaching the terminal, so names, ids and messages from a
// server cannot set the title, move the cursor, clear the screen, fake
// further lines or reorder what is shown around them.

#include <string>
#include <string_view>

namespace qh {

// Every control character escaped: C0 and DEL as "\x1b", C1 (U+0080 to
// U+009F) as "\u009b", a byte that is not UTF-8 as "\xff"; so are the
// bidirectional controls (U+202A to U+202E, U+2066 to U+2069), the
// zero-width and direction marks (U+200B to U+200F), the line and
// paragraph separators (U+2028, U+2029) and U+FEFF, as "\u202e". All else,
// backslashes too, stays as it is. For every text from outside: server
// replies, release metadata, a plugin's messages.
std::string visibleText(std::string_view text);

// The same, but line breaks ("\n", "\r\n") and tabs stay: for messages that
// may carry the output of a program the user runs (a hook, a compiler).
std::string visibleLines(std::string_view text);

}  // namespace qh
