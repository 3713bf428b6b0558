#pragma once
// The places a build will write its outputs to, known before it starts,
// and the rule that no application file may be one of them: packing a file
// and then writing an output over it would destroy the user's file.

#include <string>
#include <vector>

#include "base/error.h"
#include "packer/types.h"

namespace qh::packer::outputs {

struct PlannedOutput {
  std::string what;     // "setup artifact", "update package", "update manifest", "latest feed"
  std::string path;     // in the output folder
  bool folder = false;  // the folder of the dir target: everything below it is the output's
  std::string setting;  // the project setting that names it
};

// The setup artifact of setupTarget, the update package, its manifest and,
// for a self-hosted provider, the latest feed, by their templates or their
// packers' own names.
std::vector<PlannedOutput> plannedOutputs(const BuildConfig& cfg, const std::string& setupTarget);

// Fails when an application file (files, relative to targetDir; extras, the
// sources of the extra files) lies where an output goes: "%s is both an
// application file and this run's %s; move it out of the application
// folder, or write the outputs elsewhere with <outputFlag>"; a command
// without an output flag (empty) names the output's setting instead. The
// build's other
// inputs (the icon, the license, the project file) are kept too: "refusing
// to replace %s: it holds the build input %s".
Error refuseApplicationFilesAmongOutputs(const std::vector<PlannedOutput>& planned, const std::string& targetDir,
                                         const std::vector<std::string>& files, const std::vector<ExtraFile>& extras,
                                         const std::vector<std::string>& inputs, const std::string& outputFlag);

// Fails when something stands where an output goes that this tool did not
// write there, or that was changed since (isRecordedUnchanged): "%s stands
// where this run's %s goes, and quillhaven did not write it or it was
// changed since; move it away, or %s", the advice naming the output flag
// as refuseApplicationFilesAmongOutputs does. Nothing the user made is
// replaced by an output.
Error refuseForeignPathsAtOutputs(const std::vector<PlannedOutput>& planned, const std::string& outputDir,
                                  const std::string& outputFlag);

}  // namespace qh::packer::outputs
