/*
 * Carries the package command's flag values from newPackageCmd to runPackage, which takes its own
 * copy to fill in.
 */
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
  // Whether --output was given, which an empty OutputDir cannot show.
  bool OutputSet = false;
  bool DesktopIcon = false;
  std::string LicensePath;
  bool KeepManifest = false;
  bool Debug = false;
};

class App;

std::unique_ptr<cli::Command> newPackageCmd(App& app);
Error runPackage(App& app, PackageOptions options);

}  // namespace qh::cmd
