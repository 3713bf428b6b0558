#pragma once

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"

namespace qh::cmd {

struct PackageOptions {
  std::string AppVersion;
  std::string AppURL;
  std::string OutputDir;
  bool outputSet = false;
  bool DesktopIcon = false;
  std::string LicensePath;
  bool KeepManifest = false;
  bool Debug = false;
};

std::unique_ptr<cli::Command> newPackageCmd();
Error runPackage(const Context& ctx, PackageOptions options);

}  // namespace qh::cmd
