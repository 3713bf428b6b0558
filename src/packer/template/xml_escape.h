#pragma once
// XML escaping for values written into XML documents by templates.

#include <string>
#include <string_view>

#include "base/error.h"
#include "packer/template/template.h"

namespace qh::packer::tmpl {

// One left-to-right pass: & < > " ' become entity references.
std::string xmlEscape(std::string_view text);

// xmlEscape, but refuses text that no XML 1.0 document can hold: invalid
// UTF-8 and characters outside XML's Char production (most control
// characters, U+FFFE, U+FFFF).
Result<std::string> xmlEscapeChecked(std::string_view text);

// The template function "xml": one text argument, escaped and checked.
Function xmlFunction();

}  // namespace qh::packer::tmpl
