#pragma once
// Decoding the project file's text into the document record. Both decoders
// walk the key descriptions of project_schema.h.
//
// YAML: keys match exactly; null and empty values count as absent; any
// scalar is taken as text in its source spelling; booleans also accept
// y/yes/on and n/no/off. JSON: member names match without regard to letter
// case (an exact match first); null counts as absent; types must match.
// Unknown keys are skipped by both, and listed in unknownKeys when it is
// given (never inside source.options). A key written twice in one mapping
// or object is an error in both, naming its two lines. Errors name the key,
// never its value.

#include <string_view>

#include "base/error.h"
#include "config/project_schema.h"
#include "config/unknown_keys.h"

namespace qh::config {

// Only the first YAML document is read; a text without documents decodes
// to an empty record.
Result<QuillhavenConfig> decodeProjectYAML(std::string_view text, std::vector<UnknownKey>* unknownKeys = nullptr);
Result<QuillhavenConfig> decodeProjectJSON(std::string_view text, std::vector<UnknownKey>* unknownKeys = nullptr);

}  // namespace qh::config
