#pragma once
// The builder: the build pipeline over one request, from its checks to the
// artifacts of one version in the output folder.

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "packer/outputs/rename_in_same_dir.h"
#include "packer/types.h"

namespace qh::packer {

class ResourceProvider;
class PackerFactory;
class BuildRun;

// The build pipeline over one request. It works on the caller's BuildConfig
// and ResolvedConfig and changes them.
class Builder {
 public:
  Builder(BuildConfig& config, Logger& logger, ResourceProvider& resources, const PackerFactory& packers)
      : config_(config), logger_(logger), resources_(resources), packers_(packers) {}

  Result<BuildResult> build(const Context& ctx);

  // ValidateBuildConfig, then the licence and certificate checks and the
  // names the artifact templates give.
  Error validate();
  // What build refuses before it creates anything: validate, then the
  // application folder resolved (resolveBuildTarget).
  Error refuse();

  // The one setup target of Package.Targets; "inno" when none or invalid.
  std::string currentSetupTarget() const;

  // Renames the update package and its manifest by their templates.
  Error applyArtifactNaming(PackageResult& update);
  // Renames the setup artifact by package.artifactName.
  Error renameSetupArtifact(PackageResult& setup);

  // What the stages and the packers read of the build.
  const BuildConfig& config() const { return config_; }
  Logger& logger() const { return logger_; }
  const PackerFactory& packers() const { return packers_; }
  const std::string& packOutputDir() const { return packOutputDir_; }

 private:
  // The run of one build fills the folders and the protected inputs.
  friend class BuildRun;

  BuildConfig& config_;
  Logger& logger_;
  ResourceProvider& resources_;
  const PackerFactory& packers_;
  std::string tempDir_;
  // Where the packers write: the run's folder inside the output folder,
  // until every output exists.
  std::string packOutputDir_;
  // Paths the renames must never replace: the collected files, the
  // executable, the extra files' sources, the icon, the licence and the
  // project file. The collected files are named by the build's own list,
  // only while the build runs.
  outputs::ProtectedPaths protectedInputs_;
};

}  // namespace qh::packer
