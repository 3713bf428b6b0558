#pragma once
// The package version and processor architecture of an MSIX identity.

#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::packer::msix {

// Four dot-separated numbers from 0 to 65535: a leading "v" and any "-" or
// "+" suffix dropped, missing parts filled with 0, parts past the fourth
// ignored. Failure: "MSIX version is invalid: %s".
Result<std::string> normalizeMSIXVersion(std::string_view version);

// 386 → x86, arm → arm, amd64 → x64, arm64 → arm64.
Result<std::string> msixProcessorArchitecture(std::string_view arch);

}  // namespace qh::packer::msix
