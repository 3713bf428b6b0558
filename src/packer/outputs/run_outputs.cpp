// The outputs of one run, put on the record as they appear.
#include "packer/outputs/run_outputs.h"

#include <filesystem>

#include "base/format.h"
#include "packer/outputs/output_record.h"

namespace qh::packer::outputs {

Error RunOutputs::add(const std::vector<std::string>& paths) {
  paths_.insert(paths_.end(), paths.begin(), paths.end());
  Error err = recordOutputs(outputDir_, paths_);
  if (!err) return Error();
  removeAll();
  return errorf("failed to record the outputs: %w", err);
}

void RunOutputs::removeAll() {
  for (const std::string& p : paths_) {
    std::error_code ignored;
    std::filesystem::remove_all(p, ignored);
  }
  paths_.clear();
  // Drops their entries; when even that fails, an entry of a file that is
  // gone matches nothing.
  (void)recordOutputs(outputDir_, {});
}

}  // namespace qh::packer::outputs
