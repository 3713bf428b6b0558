#pragma once
// The records that cross the borders of the packaging engine: the build
// request (BuildConfig), what a build hands back (BuildResult), and what
// the pipeline and the packers exchange (PackOptions, PackageResult,
// Artifact, ExtraFile). The builder is in build.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/unique_fd.h"
#include "config/project_resolved.h"
#include "packer/inputs/file_list.h"
#include "packer/inputs/source_identity.h"

namespace qh::packer {

using Logger = qh::Logger;
using NopLogger = qh::NopLogger;

// The given logger, or a process-wide one that drops everything.
Logger& ensureLogger(Logger* logger);

// One file placed into a package beside the application files. RelPath is
// '/'-separated and relative to the package root; "package/..." lands in
// the application folder.
struct ExtraFile {
  std::string Path;
  std::string RelPath;

  bool operator==(const ExtraFile&) const = default;
};

using PackageType = std::string;
inline const PackageType PackageTypeFull = "full";
inline const PackageType PackageTypeUpdate = "update";

using ArtifactType = std::string;
inline const ArtifactType ArtifactTypeManifest = "manifest";

struct Artifact {
  std::string Path;
  packer::ArtifactType Type;
  std::string MD5;
  int64_t Size = 0;
  // Base64, taken while the file was written when PackOptions::SHA512 asked
  // for it; empty otherwise.
  std::string SHA512;
};

struct PackageResult {
  std::string Path;
  packer::PackageType PackageType;
  std::string MD5;
  int64_t Size = 0;
  std::vector<Artifact> Artifacts;
  // As Artifact::SHA512.
  std::string SHA512;
};

// Sees the bytes of one file as a packer reads them: each block in file
// order, then, once the file is read whole and checked, no bytes with last
// set. Called from the packer's threads, for different files at once.
using FileBlockObserver = std::function<Error(size_t file, uint64_t offset, std::string_view bytes, bool last)>;

struct PackOptions {
  std::string TargetDir;
  // The application files, relative to TargetDir; the build's are a view
  // of its one table of their names.
  FileList Files;
  std::string OutputDir;
  std::string AppName;
  std::string AppVersion;
  std::string ReleaseID;
  std::string Executable;
  std::vector<ExtraFile> ExtraFiles;
  // What the build saw of the input files; every packer checks a file
  // against it before and after reading it. None: nothing is checked.
  const SourceIdentities* Identities = nullptr;
  // Whether the packer also takes each output's SHA-512 while writing it.
  bool SHA512 = false;
  // The update package shows every file it reads to it, the files numbered
  // as it lists them: ExtraFiles first, in list order, then Files. Other
  // packers do not call it.
  FileBlockObserver ReadObserver;
};

// Wrapped by a preflight error about the signing inputs rather than the
// setup package (a certificate that cannot be read): the pipeline reports
// it as it is, not as a failure of the setup stage.
extern const Error ErrSigningInput;

// Every packer offers pack; a setup packer also checks, before the build
// spends any work, what it can check without a build.
class Packer {
 public:
  virtual ~Packer() = default;
  virtual Result<PackageResult> pack(const Context& ctx, const PackOptions& options) = 0;
  // What must hold for pack to succeed and needs nothing built (the
  // packer's tool is there, the version is one it takes). The pipeline
  // calls it before the update package; pack checks it again.
  virtual Error preflight(const PackOptions& options) {
    (void)options;
    return {};
  }
};

struct BuildResult;
namespace outputs {
class OutputLock;
}

// One build request. Config is the resolved project configuration; the
// build rewrites some of its fields in place during validation and output
// preparation.
struct BuildConfig {
  explicit BuildConfig(config::ResolvedConfig& config) : Config(config) {}

  config::ResolvedConfig& Config;
  std::string Version;
  std::string ReleaseID;
  bool OmitReleaseID = false;
  std::string AppURL;
  std::string OutputDir;
  // The command's flag that chooses OutputDir ("--output"); empty when it
  // has none.
  std::string OutputFlag;
  bool DesktopIcon = false;
  std::string LicensePath;
  std::string InnoSetupTemplate;
  bool Debug = false;
  bool LocalResourceOnly = false;
  // The project file of the run; empty when it came from standard input.
  // No artifact may take its place.
  std::string ProjectFile;
  // Whether the artifacts' SHA-512s are wanted (the feed lists them); the
  // packers then take them while writing.
  bool OutputSHA512 = false;
  // Whether the caller keeps the update manifest in the output directory; a
  // cache hit then puts a manifest that was set aside back in place.
  bool ManifestWanted = true;
  // Writes the run's outputs that are made from the artifacts (the latest
  // feed) beside the setup artifact, once the artifacts are in their places
  // and the hooks after packing have run (on a cache hit too), and returns
  // their paths, which go on the output record.
  std::function<Result<std::vector<std::string>>(const BuildResult& built)> moreOutputs;
  // Fills in a missing package.packerVersion of Config (the newest one is
  // asked for and written into the project file). The build calls it once
  // its inputs are checked and before the launcher bundle of the version is
  // fetched, so a build refused for its inputs neither asks nor writes.
  std::function<Error()> settlePackerVersion;
  // What the caller does next, before anything is fetched or made (a
  // publish to the hosted service asks it for the release id, ReleaseID):
  // a build refused for its inputs asks no server.
  std::function<Error()> inputsChecked;
  // The output folder's lock, when the caller took it after the checks of
  // Builder::validate and resolveBuildTarget; the build then runs neither
  // again and takes no lock of its own.
  std::shared_ptr<const outputs::OutputLock> Lock;
};

struct BuildResult {
  std::string SetupPath;
  std::string SetupMD5;
  std::string UpdatePath;
  std::string UpdateMD5;
  std::string ManifestPath;
  std::string ManifestMD5;
  // Base64 SHA-512s taken while the artifacts were written or recorded with
  // them; empty when none was (the file is then read for it).
  std::string SetupSHA512;
  std::string UpdateSHA512;
  std::string ManifestSHA512;
  std::string TempDir;
  // Keeps TempDir for this run while a copy of the result lives
  // (makeRunTempDir), so no other run takes it for a dead one's.
  std::shared_ptr<const UniqueFd> TempDirHold;
  // Where the outputs of BuildConfig::moreOutputs are, in its order.
  std::vector<std::string> MoreOutputs;
  // The output folder's lock, taken once the request is validated and held
  // while a copy of the result lives, so no other run replaces the outputs
  // the caller still works on.
  std::shared_ptr<const outputs::OutputLock> Lock;
  // The release id the update manifest holds, when this run wrote it; a
  // reused manifest's is read from the file.
  std::optional<std::string> ReleaseID;

  // Removes TempDir with everything in it (failures ignored) and clears it.
  void cleanup();
};

}  // namespace qh::packer
