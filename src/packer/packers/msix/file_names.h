#pragma once
// File names an MSIX package cannot hold beyond those Windows refuses (the
// build refuses those for every target): the names the package format
// keeps for its own files at the package root.

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer::msix {

// Checks every extra file's destination. The error lists the first ten
// offenders and counts the rest.
Error checkPackageFileNames(const PackOptions& options);

}  // namespace qh::packer::msix
