#pragma once
// How the compiler runs on this host, and how it must be told file names.
// A Windows compiler on a host that is not Windows runs under Wine and
// reads every path in the Windows form of the Wine prefix ("Z:\tmp\...");
// otherwise it runs as it is and paths stay as they are.

#include <optional>
#include <string>

#include "base/error.h"
#include "base/process.h"
#include "packer/wine/wine_drives.h"

namespace qh::packer::innosetup {

class CompilerHost {
 public:
  // Runs the compiler directly.
  CompilerHost() = default;
  // Runs the compiler under the given Wine program.
  CompilerHost(std::string wine, wine::DriveMap drives) : wine_(std::move(wine)), drives_(std::move(drives)) {}

  bool usesWine() const { return drives_.has_value(); }
  const std::string& wineProgram() const { return wine_; }

  // A host path as the compiler reads it; an empty path stays empty.
  std::string path(const std::string& hostPath) const;

  // The compiler with the script as its one argument, output combined.
  ProcessSpec command(const std::string& compiler, const std::string& scriptPath) const;

 private:
  std::string wine_;
  std::optional<wine::DriveMap> drives_;
};

// Wine (QUILLHAVEN_WINE or wine on PATH, with the user's prefix) for a
// Windows executable named by its path on a host that is not Windows;
// directly otherwise.
// Fails when the compiler needs Wine and there is none.
Result<CompilerHost> compilerHostFor(const std::string& compilerPath);

}  // namespace qh::packer::innosetup
