#pragma once
// Turns the tokens of a template into its node tree.

#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "packer/template/tree.h"

namespace qh::packer::tmpl {

// functions: every name a command may call. Errors read
// "template: <name>:<line>: <reason>".
Result<NodeList> parseTemplate(const std::string& name, std::string_view text, const std::set<std::string>& functions);

}  // namespace qh::packer::tmpl
