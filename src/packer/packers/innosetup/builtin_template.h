#pragma once
// The Inno Setup script template used when the project brings none.

#include <string_view>

namespace qh::packer::innosetup {

std::string_view builtinTemplate();

}  // namespace qh::packer::innosetup
