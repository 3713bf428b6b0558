#pragma once
// Shared pieces of the packaging-engine tests: a recording logger and a
// small application folder with its resolved configuration.
#include <string>
#include <vector>

#include "config/project_resolved.h"
#include "packer/types.h"
#include "test_dirs.h"

namespace qh::packer::testing {

class RecordingLogger : public Logger {
 public:
  void info(const std::string& message) override { infos.push_back(message); }
  void warn(const std::string& message) override { warnings.push_back(message); }
  std::vector<std::string> infos, warnings;
};

// <root>/app/App.exe and <root>/app/data/readme.txt, with a configuration
// naming them.
struct SampleProject {
  qh::testing::TempDir dir;
  config::ResolvedConfig resolved;
  BuildConfig build;

  SampleProject() {
    qh::testing::writeFile(dir.file("app/App.exe"), "MZ app");
    qh::testing::writeFile(dir.file("app/data/readme.txt"), "read me");
    resolved.Package.Name = "Demo";
    resolved.Package.ExecutablePath = dir.file("app/App.exe");
    resolved.Update = "auto";
    build.Config = &resolved;
    build.Version = "1.2.3";
    build.OutputDir = dir.file("out");
  }
};

}  // namespace qh::packer::testing
