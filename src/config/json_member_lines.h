#pragma once
// The line of every member of a JSON text, found by its path from the top:
// {"package", "extraFiles", "0", "from"} (array elements by their index).
// A member name written twice in one object is refused, as the YAML reader
// refuses a key written twice in one mapping: a JSON parser would keep the
// last without a word.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::config {

using JsonMemberPath = std::vector<std::string>;
using JsonMemberLines = std::map<JsonMemberPath, size_t>;

// text must already parse as JSON.
Result<JsonMemberLines> readJsonMemberLines(std::string_view text);

}  // namespace qh::config
