#pragma once
// Application files named as this application's outputs of some version
// (setups, update packages, manifests, the feed) that no output record
// covers: earlier releases whose record was lost (deleted, or the folder
// copied with new times). They are packed like any file the user keeps
// there, but packing every earlier release into the next one without a
// word makes each release larger than the last, so the build says so.

#include <string>
#include <vector>

#include "base/logger.h"
#include "packer/types.h"

namespace qh::packer::outputs {

struct NamedAsOutputs {
  // One per output, in walk order: a file, or the folder of the dir target
  // ("<folder>/").
  std::vector<std::string> entries;
  // A source.files line that leaves out the outputs named like the first,
  // e.g. "!Demo-Setup-*.zip".
  std::string exclusion;
};

// Of files (relative to the application folder, after every other
// choice), those named as an output of cfg's application for setupTarget,
// of any version.
NamedAsOutputs filesNamedAsOutputs(const BuildConfig& cfg, const std::string& setupTarget,
                                   const std::vector<std::string>& files);

// One warning naming how many, the first few, and how to leave them out.
void warnUnrecordedOutputs(Logger& logger, const NamedAsOutputs& named);

}  // namespace qh::packer::outputs
