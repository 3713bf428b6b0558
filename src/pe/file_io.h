#pragma once
// Whole-file reading and atomic replacement for the PE editor.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::pe {

Result<std::string> readWholeFile(const std::string& path);

// Writes bytes to a fresh temporary file beside path (with the original's
// mode) and renames it over path; on any failure the temporary file is
// removed and path is untouched.
Error replaceFile(const std::string& path, std::string_view bytes);

}  // namespace qh::pe
