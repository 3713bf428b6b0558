#pragma once
// Runs a parsed template over its data.

#include <string>

#include "base/error.h"
#include "packer/template/template.h"
#include "packer/template/tree.h"

namespace qh::packer::tmpl {

// Appends the output to out. Errors read
// "template: <name>:<line>: executing "<name>" at <<source>>: <reason>".
Error executeTemplate(const std::string& name, const NodeList& nodes, const FuncMap& funcs, const Value& data,
                      std::string& out);

}  // namespace qh::packer::tmpl
