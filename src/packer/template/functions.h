#pragma once
// The functions every template has: eq, ne and not. "and" and "or" are
// evaluated by the executor itself, since they stop at the first decisive
// argument.

#include "packer/template/template.h"

namespace qh::packer::tmpl {

const FuncMap& builtinFunctions();

}  // namespace qh::packer::tmpl
