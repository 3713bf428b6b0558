#pragma once
// File names an MSIX package cannot hold: names Windows refuses, and the
// names the package format keeps for its own files at the package root.

#include <string>
#include <string_view>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer::msix {

// Why Windows cannot hold this one path element; empty when it can.
std::string windowsNameProblem(std::string_view name);

// Checks every application file (by its path relative to the application
// folder, "/" the only separator) and every extra file's destination. The
// error lists the first ten offenders with the reason and counts the rest.
Error checkPackageFileNames(const PackOptions& options);

}  // namespace qh::packer::msix
