#pragma once
// The checks that an in-place edit of the project file changes what the
// file says by exactly the new values, and nothing besides.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace qh::config {

struct ExpectedChange {
  std::vector<std::string> keys;  // from the top: {"publish", "cloud", "appId"}
  std::string value;
};

// The edited text must read back as the original content with exactly the
// changes set; a text that would not is never written. The error names the
// first key that would change besides them, and blames a YAML anchor only
// when that key shares a node with another through one.
Error checkReadsBackAsIntended(std::string_view original, std::string_view edited,
                               const std::vector<ExpectedChange>& changes);

// The same for a JSON project file, read as the loader reads it.
Error checkJSONReadsBackAsIntended(std::string_view original, std::string_view edited,
                                   const std::vector<ExpectedChange>& changes);

}  // namespace qh::config
