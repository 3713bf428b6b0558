// A build's outputs, written in a folder of the run's and swapped in at its end.
#include "packer/outputs/staged_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/temp_names.h"
#include "packer/outputs/output_record.h"

namespace qh::packer::outputs {

Result<StagedOutputs> StagedOutputs::create(const std::string& outputDir) {
  auto made = makeHeldFolderBeside(path::join(outputDir, "quillhaven-run"), 0755);
  if (!made.ok()) return made.error();
  return StagedOutputs(outputDir, made->first, std::move(made->second));
}

StagedOutputs::StagedOutputs(StagedOutputs&& other) noexcept
    : outputDir_(std::move(other.outputDir_)),
      folder_(std::move(other.folder_)),
      held_(std::move(other.held_)),
      outputs_(std::move(other.outputs_)) {
  other.folder_.clear();
}

StagedOutputs::~StagedOutputs() {
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string StagedOutputs::finalPath(const std::string& staged) const {
  bool inside = false;
  std::string rel = path::rel(folder_, staged, &inside);
  if (!inside || rel == "." || rel.starts_with("../")) return staged;
  return path::join(outputDir_, rel);
}

Error StagedOutputs::inFinalTerms(const Error& err) const {
  if (!err || folder_.empty() || !contains(err.message(), folder_)) return err;
  std::string placed = finalPath(path::join(folder_, "x"));
  placed.pop_back();
  std::string text = replaceAll(err.message(), folder_ + "/", placed);
  return Error::make(replaceAll(text, folder_, placed.empty() ? "." : path::clean(placed)), err);
}

void StagedOutputs::add(const std::string& staged) { outputs_.push_back({staged, "", false}); }

void StagedOutputs::setAside(const std::string& staged, const std::string& asideName) {
  outputs_.push_back({staged, asideName, false});
}

void StagedOutputs::drop(const std::string& staged) { outputs_.push_back({staged, "", true}); }

std::string StagedOutputs::destination(const Output& o) const {
  return o.asideName.empty() ? finalPath(o.staged) : path::join(outputDir_, o.asideName);
}

// One rename: a file replaces what stands there at once; a folder trades
// places with an earlier one, which is then inside the run's folder and
// goes with it.
Error StagedOutputs::moveIntoPlace(const Output& o) const {
  std::string dest = destination(o);
  if (::renameat2(AT_FDCWD, o.staged.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) {
    struct stat st {};
    bool folder = ::lstat(o.staged.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    int flags = folder ? RENAME_EXCHANGE : 0;
    if (::renameat2(AT_FDCWD, o.staged.c_str(), AT_FDCWD, dest.c_str(), flags) == 0) return {};
  }
  return pathError("rename", dest, errno);
}

Error StagedOutputs::commit() {
  std::vector<std::pair<std::string, std::string>> coming;  // name in the output folder, where it is now
  std::vector<std::string> placed;
  for (const Output& o : outputs_) {
    if (o.dropped) continue;
    struct stat source {
    }, dest{};
    if (::lstat(o.staged.c_str(), &source) != 0) return pathError("lstat", o.staged, errno);
    std::string to = destination(o);
    if (::lstat(to.c_str(), &dest) == 0 && S_ISDIR(dest.st_mode) && !S_ISDIR(source.st_mode)) {
      return errorf("refusing to replace the folder %s with the file %s", to, path::base(o.staged));
    }
    if (!o.asideName.empty()) continue;
    bool related = false;
    coming.emplace_back(path::rel(outputDir_, to, &related), o.staged);
    placed.push_back(to);
  }
  if (Error err = recordComingOutputs(outputDir_, coming)) return errorf("failed to record the outputs: %w", err);
  // The one window left: a run killed between these renames leaves some
  // outputs new and some earlier ones, every one of them on the record.
  for (const Output& o : outputs_) {
    if (!o.dropped) {
      if (Error err = moveIntoPlace(o)) return err;
    }
    if (o.dropped || !o.asideName.empty()) ::unlink(finalPath(o.staged).c_str());
  }
  // The record written before holds them all already; this one only drops
  // the entries of the files they replaced.
  (void)recordOutputs(outputDir_, placed);
  return {};
}

}  // namespace qh::packer::outputs
