#pragma once
// Texts shown to users in the manifest: one line each.

#include <string>
#include <string_view>

namespace qh::packer::msix {

// Every run of tabs and line breaks, with the spaces around it, becomes one
// space; the result is trimmed.
std::string foldLineBreaks(std::string_view text);

}  // namespace qh::packer::msix
