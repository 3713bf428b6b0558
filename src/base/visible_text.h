#pragma once
// Text made safe to show on a terminal: a control character (and a byte
// that is not UTF-8) is written as an escape instead of reaching the
// terminal, so names, ids and messages from a server cannot set the title,
// move the cursor, clear the screen or fake further lines.

#include <string>
#include <string_view>

namespace qh {

// Every control character escaped: C0 and DEL as "\x1b", C1 (U+0080 to
// U+009F) as "\u009b", a byte that is not UTF-8 as "\xff". All else,
// backslashes too, stays as it is.
std::string visibleText(std::string_view text);

// The same, but line breaks ("\n", "\r\n") and tabs stay: for messages that
// may carry a tool's output of several lines.
std::string visibleLines(std::string_view text);

}  // namespace qh
