#include "packer/packers/innosetup/compiler_host.h"

#include "base/format.h"
#include "base/path.h"
#include "packer/packers/innosetup/compiler_start.h"
#include "packer/wine/wine.h"

namespace qh::packer::innosetup {

std::string CompilerHost::path(const std::string& hostPath) const {
  if (!drives_ || hostPath.empty()) return hostPath;
  return drives_->toWindows(hostPath);
}

ProcessSpec CompilerHost::command(const std::string& compiler, const std::string& scriptPath) const {
  ProcessSpec spec;
  spec.output = OutputMode::Combined;
  if (usesWine()) {
    // Wine takes the program as a host path; the program's own arguments
    // are read by Windows code.
    spec.argv = {wine_, path::absolute(compiler), path(scriptPath)};
    spec.env = wine::quietEnvironment();
  } else {
    spec.argv = {compiler, scriptPath};
  }
  return spec;
}

Result<CompilerHost> compilerHostFor(const std::string& compilerPath) {
  // A bare name is a command looked up on PATH, never a file of the working
  // directory, which Wine would run.
  if (compilerPath.find('/') == std::string::npos || !wine::needsWine(compilerPath)) return CompilerHost();
  Result<std::string> program = wine::findWine();
  if (!program.ok()) {
    return errorf(
        "Inno Setup compilation failed: %s is a Windows program and needs Wine (install Debian's wine, "
        "or name Wine in QUILLHAVEN_WINE; %s): %w",
        compilerPath, kOtherTargetsHint, program.error());
  }
  return CompilerHost(*program, wine::DriveMap::ofPrefix(wine::prefixDir()));
}

}  // namespace qh::packer::innosetup
