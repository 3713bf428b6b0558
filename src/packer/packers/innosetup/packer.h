#pragma once
// The Inno Setup packer: renders the installer script from the template and
// the build's values, writes it into a private temporary folder and runs
// the compiler (ISCC.exe) on it. The installer is
// "<OutputDir>/<name>-Setup-<version>.exe" unless OutputBaseFilename says
// otherwise.

#include <memory>
#include <string>

#include "base/logger.h"
#include "base/process.h"
#include "packer/packers/innosetup/compiler_host.h"
#include "packer/packers/innosetup/template_data.h"
#include "packer/packers/innosetup/template_loader.h"
#include "packer/types.h"

namespace qh::packer::innosetup {

struct Config {
  std::string CompilerPath;
  std::shared_ptr<innosetup::TemplateLoader> TemplateLoader;
  // Shared with the caller: Pack stores the file entries into it.
  std::shared_ptr<TemplateData> Data;
  // How the compiler runs; the paths in Data must already be in its form.
  CompilerHost Host;
};

class InnoSetupPacker : public packer::Packer {
 public:
  // The packer reports nothing through the logger; it takes one like
  // every packer.
  InnoSetupPacker(Logger& logger, Config config);
  Result<PackageResult> pack(const Context& ctx, const PackOptions& options) override;
  // The files and a compiler that the search found.
  Error preflight(const PackOptions& options) override;

  // The script text from the loader's template and the data.
  Result<std::string> renderScript() const;
  // The compiler with the script as its one argument, through the host.
  Result<ProcessSpec> buildCompileCommand(const std::string& scriptPath) const;

 private:
  Config config_;
};

// "{localappdata}\Programs\<name>": the per-user default folder, with the
// name's braces escaped so they stay literal.
std::string perUserDefaultDirName(const std::string& appName);

}  // namespace qh::packer::innosetup
