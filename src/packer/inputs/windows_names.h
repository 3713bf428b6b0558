#pragma once
// File names Windows cannot hold. Every package installs on Windows, so a
// build refuses them before anything is packed.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer {

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM1-COM9 and LPT1-LPT9, also with
// the superscript digits ¹ ² ³, in any letter case.
bool isReservedDeviceName(std::string_view name);

// Why Windows cannot hold this one path element; empty when it can.
std::string windowsNameProblem(std::string_view name);

// Checks every application file (by its path relative to the application
// folder, "/" the only separator) and every extra file's destination, in
// one pass. The error names each offender with the reason.
Error checkWindowsFileNames(std::span<const std::string> files, const std::vector<ExtraFile>& extras);

// "<what> (N in all):" followed by the first ten offenders, one a line,
// and the count of the rest.
Error offenderListError(std::string_view what, const std::vector<std::string>& offenders);

}  // namespace qh::packer
