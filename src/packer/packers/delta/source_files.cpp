/*
 * Turns a file number into a path, key or name: numbers below the count of extra files index
 * ExtraFiles, the rest index Files. No range is checked, so the number must be below size().
 */
#include "packer/packers/delta/source_files.h"

#include "base/path.h"

namespace qh::packer::delta {

std::string SourceFiles::path(size_t file) const {
  const size_t extras = options_.ExtraFiles.size();
  if (file < extras) return options_.ExtraFiles[file].Path;
  // With 2 extra files, file 3 is Files[1].
  return path::join(options_.TargetDir, options_.Files[file - extras]);
}

std::string SourceFiles::key(size_t file) const {
  const size_t extras = options_.ExtraFiles.size();
  if (file < extras) return options_.ExtraFiles[file].RelPath;
  return "package/" + options_.Files[file - extras];
}

std::string_view SourceFiles::name(size_t file) const {
  const size_t extras = options_.ExtraFiles.size();
  if (file < extras) return options_.ExtraFiles[file].RelPath;
  return options_.Files[file - extras];
}

}  // namespace qh::packer::delta
