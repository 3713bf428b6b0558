#pragma once
// Finding the Inno Setup command-line compiler ISCC.exe.

#include <string>

#include "base/logger.h"

namespace qh::packer::innosetup {

// QUILLHAVEN_INNOSETUP_COMPILER (a file, else a command on PATH); then the
// first existing file of: QUILLHAVEN_INNOSETUP_DIR, QUILLHAVEN_RESOURCE_DIR,
// "resource" folders beside and above the executable, the working
// directory's "resource", the "Inno Setup 6" folders of ProgramFiles(x86)
// and ProgramFiles, and, on a host that is not Windows, of the Wine
// prefix's Program Files (x86) and Program Files; then ISCC.exe on PATH;
// else the bare "ISCC.exe". One found in the working directory is passed
// over, with a warning to log, when someone else could have put it there.
std::string getDefaultCompilerPath(Logger* log = nullptr);

// What to do when no compiler was found, naming the Wine route where the
// compiler runs under Wine.
std::string compilerNotFoundHint();

}  // namespace qh::packer::innosetup
