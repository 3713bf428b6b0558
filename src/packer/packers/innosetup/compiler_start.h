#pragma once
// Telling a compiler that could not start from one that ran and failed.

#include <string>

#include "base/error.h"
#include "base/process.h"

namespace qh::packer::innosetup {

// The way out when this system cannot run the Inno Setup compiler.
inline constexpr const char* kOtherTargetsHint = "package.targets can name zip, dir or msix instead";

// Why the compiler did not start, or empty when it ran: its program (Wine's,
// when wine is not empty) could not be executed, exited with status 126 or
// 127, or printed "Exec format error".
std::string compilerStartFailure(const Result<ProcessResult>& run, const std::string& wine);

}  // namespace qh::packer::innosetup
