#pragma once
// The outputs of one build, written where no earlier output is touched and
// swapped in once all of them exist. They are written into a folder of the
// run's inside the output folder, under the tool's temporary name form
// (".quillhaven-run.<pid>-<salt>-<n>.tmp": a run that was killed leaves it
// for the next run to remove), each at its own path relative to the output
// folder. commit puts them in place with one rename each, the record
// written before and after; until then the earlier outputs stay as they
// were, and a run that ends without commit leaves nothing of its own.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh::packer::outputs {

class StagedOutputs {
 public:
  // Makes the run's folder in outputDir (which must exist).
  static Result<StagedOutputs> create(const std::string& outputDir);

  StagedOutputs(StagedOutputs&& other) noexcept;
  StagedOutputs& operator=(StagedOutputs&&) = delete;
  // Removes the run's folder with whatever is still in it.
  ~StagedOutputs();

  // Where the run writes its outputs.
  const std::string& folder() const { return folder_; }
  // The place in the output folder of a path inside folder().
  std::string finalPath(const std::string& staged) const;
  // err with every path inside folder() in its message named by its place
  // in the output folder, the run's folder being no place the user knows;
  // err itself stays its cause.
  Error inFinalTerms(const Error& err) const;

  // An output written inside folder(), a file or a folder.
  void add(const std::string& staged);
  // An output put at asideName in the output folder instead of its own
  // place, and kept off the record; whatever stands at its own place goes.
  void setAside(const std::string& staged, const std::string& asideName);
  // An output not wanted: it goes with the run's folder, and whatever
  // stands at its own place goes too.
  void drop(const std::string& staged);

  // Puts every output in place. Before anything is replaced: a folder
  // would be replaced by a file ("refusing to replace the folder %s with
  // the file %s"), or the record, naming the outputs to come beside the
  // earlier ones, cannot be written ("failed to record the outputs: %w");
  // nothing has changed then. The record is written again once all are in
  // place, without the entries of files replaced.
  Error commit();

 private:
  struct Output {
    std::string staged;
    std::string asideName;  // empty: the output goes to its own place
    bool dropped = false;
  };
  StagedOutputs(std::string outputDir, std::string folder, UniqueFd held)
      : outputDir_(std::move(outputDir)), folder_(std::move(folder)), held_(std::move(held)) {}
  std::string destination(const Output& o) const;
  Error moveIntoPlace(const Output& o) const;

  std::string outputDir_;
  std::string folder_;
  UniqueFd held_;  // marks folder_ as this run's while it lasts
  std::vector<Output> outputs_;
};

}  // namespace qh::packer::outputs
