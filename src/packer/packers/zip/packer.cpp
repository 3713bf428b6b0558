#include "packer/packers/zip/packer.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/temp_names.h"
#include "packer/packers/dir/packer.h"
#include "packer/packers/zip/folder_archive.h"

namespace qh::packer::zip {
namespace {

// Removes the staging folder on every way out of Pack.
class StagingFolder {
 public:
  explicit StagingFolder(std::string path) : path_(std::move(path)) {}
  ~StagingFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

Error removeExisting(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Error() : pathError("lstat", path, errno);
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    std::filesystem::remove_all(path, ec);
  } else {
    std::filesystem::remove(path, ec);
  }
  return ec ? pathError("remove", path, ec.value()) : Error();
}

Result<PackageResult> ZipPacker::pack(const Context& ctx, const PackOptions& options) {
  if (Error err = dir::checkOptions(options)) return err;
  if (Error err = makeDirs(options.OutputDir, 0755)) return errorf("failed to create output directory: %w", err);
  Result<std::string> stagePath = makeTempDir("", runTempDirPattern(options.AppName + "_zip_stage_"));
  if (!stagePath) return errorf("failed to create temp directory: %w", stagePath.error());
  StagingFolder stage(*stagePath);

  PackOptions staged = options;
  staged.OutputDir = stage.path();
  Result<PackageResult> layout = dir::DirPacker(logger_).pack(ctx, staged);
  if (!layout) return layout.error();
  const std::string folder = trim(layout->Path);
  if (folder.empty()) return newError("zip staging directory is empty");

  const std::string archivePath =
      path::join(options.OutputDir, format("%s-Setup-%s.zip", options.AppName, options.AppVersion));
  if (Error err = removeExisting(archivePath)) return err;
  Result<WrittenArchive> archive = writeFolderArchive(ctx, folder, archivePath, tuning_);
  if (!archive) return archive.error();
  struct stat st {};
  if (::stat(archivePath.c_str(), &st) != 0) {
    return errorf("failed to stat zip file: %w", pathError("stat", archivePath, errno));
  }
  PackageResult result;
  result.Path = archivePath;
  result.PackageType = PackageTypeFull;
  result.MD5 = archive->md5;
  result.Size = st.st_size;
  return result;
}

}  // namespace qh::packer::zip
