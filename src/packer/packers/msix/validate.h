#pragma once
// The settings of the MSIX packer that no valid manifest can hold.

#include "base/error.h"
#include "packer/packers/msix/packer.h"

namespace qh::packer::msix {

// Refuses, naming the key and the limit: a missing publisher, display
// names over 256 characters and descriptions over 2048, Windows versions
// that are not four numbers or whose minimum is above the highest tested,
// and a signing certificate whose subject is not the publisher. Blank
// values count as their defaults. Reads the certificate file; runs nothing.
Error validateConfig(const Config& config);

}  // namespace qh::packer::msix
