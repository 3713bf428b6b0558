/*
 * Decides from exit status and text whether the compiler started at all, then words the reason
 * separately for a direct start and for one through Wine.
 */
#include "packer/packers/innosetup/compiler_start.h"

#include "base/format.h"
#include "base/strings.h"

namespace qh::packer::innosetup {

std::string compilerStartFailure(const Result<ProcessResult>& run, const std::string& wine) {
  // A run that failed to start has no output, so its error message is searched instead.
  std::string said = toLower(run.ok() ? run->output : run.error().message());
  bool execFormat = contains(said, "exec format error");
  // Exit status 2 with ordinary output returns empty here, so a script error is not mistaken for a
  // failed start.
  if (run.ok() && !execFormat && run->exitCode != 126 && run->exitCode != 127) return "";
  if (wine.empty()) {
    return execFormat ? "this system cannot execute the compiler's file (Exec format error)"
                      : "the compiler's file cannot be executed";
  }
  if (execFormat) {
    return "the kernel of this system runs no 32-bit programs, and ISCC.exe under Wine is one";
  }
  if (!run.ok()) return format("Wine (%s) cannot be executed", wine);
  return format("Wine (%s) is missing a part it needs to run ISCC.exe, a 32-bit program (on Debian: wine32:i386)",
                wine);
}

}  // namespace qh::packer::innosetup
