#pragma once
// The artifacts one run writes into its output folder, put on the output
// record as they appear. Nothing the tool writes may stay there unrecorded:
// a later build whose application folder holds the output folder would
// take it for an application file. So a record that cannot be written
// fails the run, and the run's artifacts go.

#include <string>
#include <vector>

#include "base/error.h"

namespace qh::packer::outputs {

class RunOutputs {
 public:
  explicit RunOutputs(std::string outputDir) : outputDir_(std::move(outputDir)) {}

  // Adds paths (files or folders the run has written) and records every
  // output of the run as it is now; when the record cannot be written,
  // all of them are removed and the error is returned:
  // "failed to record the outputs: %w", the cause naming the record.
  Error add(const std::vector<std::string>& paths);
  // Records them again after a step that may have changed them.
  Error refresh() { return add({}); }
  // Removes every output of the run and drops them from the record.
  void removeAll();

 private:
  std::string outputDir_;
  std::vector<std::string> paths_;
};

}  // namespace qh::packer::outputs
