#pragma once
// Writing values into an Inno Setup script without changing what the script
// says. Every function refuses text with a carriage return, line feed or
// NUL; ordinary values come out unchanged.
//
//   innoConst       a [Setup] value whose constants the installer expands:
//                   "{" becomes "{{"
//   innoParam       a quoted parameter whose constants expand: '"' doubled,
//                   "{" becomes "{{"
//   innoPath        a quoted source path: '"' doubled
//   innoMessageArg  an argument of "{cm:Name,...}" inside a quoted
//                   parameter: % , | { } percent-encoded, '"' doubled

#include <string>
#include <string_view>

#include "base/error.h"
#include "packer/template/template.h"

namespace qh::packer::innosetup {

// "<what> must not contain line breaks or NUL characters: <quoted text>".
Error checkSingleLine(std::string_view what, std::string_view text);

Result<std::string> innoConst(std::string_view text);
Result<std::string> innoParam(std::string_view text);
Result<std::string> innoPath(std::string_view text);
Result<std::string> innoMessageArg(std::string_view text);

// The four functions above, by name, for the script template.
tmpl::FuncMap scriptFunctions();

}  // namespace qh::packer::innosetup
