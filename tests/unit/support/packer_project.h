#pragma once
// A small project for the packaging-engine tests, and stand-ins for the
// builder's collaborators.
//
//   SampleProject p;   <p.dir>/app/App.exe and app/data/readme.txt, with
//                      p.resolved naming them and p.build (version 1.2.3,
//                      output <p.dir>/out) pointing at p.resolved
//   NoResources        a launcher-bundle source that has nothing
//   StubPackers        packers given by the test, else the real ones
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/project_resolved.h"
#include "packer/launcher/resource_provider.h"
#include "packer/packer_factory.h"
#include "packer/types.h"
#include "support/temp_dir.h"

namespace qh::packer::testing {

// A launcher-bundle source that has nothing, for builds that never reach it.
class NoResources : public ResourceProvider {
 public:
  Result<std::string> getLauncher(const std::string&) override { return newError("no launcher bundle"); }
  Result<std::string> getUpdater(const std::string&) override { return newError("no launcher bundle"); }
  Result<std::string> resolveLocalResourcePath(const std::string&) override { return newError("no local resources"); }
};

// Packers given by the test; a missing one falls back to the real packers.
class StubPackers : public PackerFactory {
 public:
  std::function<std::unique_ptr<Packer>()> update;
  std::function<std::unique_ptr<Packer>(const std::string& target)> setup;

  std::unique_ptr<Packer> newUpdatePacker(const Builder& b) const override {
    return update ? update() : StandardPackers().newUpdatePacker(b);
  }
  Result<std::unique_ptr<Packer>> newSetupPacker(const Builder& b, const std::string& target, const BuildInputs& in,
                                                 const std::string& appMetadataPath) const override {
    if (setup) return setup(target);
    return StandardPackers().newSetupPacker(b, target, in, appMetadataPath);
  }
};

// <root>/app/App.exe and <root>/app/data/readme.txt, with a configuration
// naming them.
struct SampleProject {
  qh::testing::TempDir dir;
  config::ResolvedConfig resolved;
  BuildConfig build{resolved};

  SampleProject() {
    qh::testing::writeFile(dir.file("app/App.exe"), "MZ app");
    qh::testing::writeFile(dir.file("app/data/readme.txt"), "read me");
    resolved.Package.Name = "Demo";
    resolved.Package.ExecutablePath = dir.file("app/App.exe");
    resolved.Update = "auto";
    build.Version = "1.2.3";
    build.OutputDir = dir.file("out");
  }
};

}  // namespace qh::packer::testing
