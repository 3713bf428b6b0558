#pragma once
// The opening every run of the project shares (package, prepare, publish):
// the project file loaded, an adapter's project prepared and its options
// filled in, the version and the output folder resolved, the request
// checked, the application and output folders locked. The packer version
// is filled in later, by build.settlePackerVersion once the application's
// files are checked. Nothing is created and no server is asked before what
// the run refuses is told, and none before the lock is held.

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/defer.h"
#include "base/error.h"
#include "config/project_resolved.h"
#include "packer/types.h"
#include "plugin/prepare.h"

namespace qh::cmd {

class App;

// The flags every run has; the adapter's source.options fill what they
// leave empty.
struct ProjectRunFlags {
  std::string version;
  std::string output;      // --output
  bool outputSet = false;  // else source.options.outputDir holds it
  bool debug = false;
};

// Which request the adapter's plugin is sent.
enum class AdapterRequest { Package, Prepare, Publish };

// What one command adds to the opening; a step left empty is skipped.
struct ProjectRunSteps {
  const char* command = "";  // the command's name, for its errors
  AdapterRequest adapter = AdapterRequest::Package;
  // Checks of the project as loaded, before the adapter runs.
  std::function<Error(const config::ResolvedConfig&)> checkLoaded;
  // Fills the command's own options from the adapter's.
  std::function<void(const plugin::PreparedAdapterSource&)> fillFromAdapter;
  // Checks once the version and the output folder are known.
  std::function<Error(const config::ResolvedConfig&, const std::string& outputDir)> checkResolved;
  // Fills the build request from the command's options; Version, OutputDir
  // and Debug are set before.
  std::function<void(packer::BuildConfig&)> describeBuild;
  // What the build refuses before it creates anything; it also resolves the
  // target directory (build.Config.Package.Target), the one locked with the
  // output folder.
  std::function<Error(packer::BuildConfig&)> refuse;
};

// An open run: members are given up in reverse order, the clean-ups while
// the lock is still held.
struct ProjectRun {
  ProjectRun() : build(config) {}
  ProjectRun(const ProjectRun&) = delete;
  ProjectRun& operator=(const ProjectRun&) = delete;

  config::ResolvedConfig config;
  ProjectRunFlags flags;  // as the adapter's options filled them
  std::string version;    // trimmed, never empty
  std::string outputDir;
  packer::BuildConfig build;  // holds the lock too
  std::shared_ptr<const packer::outputs::OutputLock> lock;
  Defer cleanups;
};

Result<std::unique_ptr<ProjectRun>> openProjectRun(App& app, const Context& ctx, const ProjectRunFlags& flags,
                                                   const ProjectRunSteps& steps);

}  // namespace qh::cmd
