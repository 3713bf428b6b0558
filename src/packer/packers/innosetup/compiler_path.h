#pragma once
// Finding the Inno Setup command-line compiler ISCC.exe.

#include <string>

namespace qh::packer::innosetup {

// QUILLHAVEN_INNOSETUP_COMPILER (a file, else a command on PATH); then the
// first existing file of: QUILLHAVEN_INNOSETUP_DIR, QUILLHAVEN_RESOURCE_DIR,
// "resource" folders beside and above the executable, the working
// directory's "resource", the "Inno Setup 6" folders of programFiles(x86)
// and ProgramFiles; then ISCC.exe on PATH; else the bare "ISCC.exe".
std::string getDefaultCompilerPath();

}  // namespace qh::packer::innosetup
